"""The groups, one module each, named as the CTest tests xbmtool_NAME."""
