# shellcheck shell=sh
# A program that unmounts the volume lazily (as "umount -l" does) the first
# time its arguments match, then does its work.  The test puts in front of
# it the functions matches (whether the arguments match) and work (what the
# program does).
if matches "$@"; then
  [ -e /.sandbox/unmounted ] || { umount -l /volume1 && : > /.sandbox/unmounted; }
fi
work "$@"
