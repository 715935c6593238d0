# ABI checks
