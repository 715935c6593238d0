"""xbmtool run as a user runs it: one group of related checks per CTest test.

usage: python3 -m tool --tool PATH [--emulator 'CMD ARG...'] [--examples DIR]
                       [--peers DIR] [--build DIR] GROUP

with this folder's parent on PYTHONPATH. Each group is a module of
tool.groups with a function group(d) that runs its checks in the folder d;
the helpers it shares with the others are runner (running the tool, the
record of failed checks), files, pictures (PBM and XBM), pngfile and peers.
"""
