# shellcheck shell=sh
# The owner of a folder's parent exchanges the folder with his own copy
# beside it in one step: as user 1000, renameat2 with RENAME_EXCHANGE
# (through perl's syscall, 316 on x86-64, AT_FDCWD -100, RENAME_EXCHANGE 2:
# the system's mv makes no exchange).  As the run's test point program he
# does so when the run reaches the point `point`, and at no other.  The rig
# puts in front of it: folder, copy and point.
: "${folder:?}" "${copy:?}" "${point:?}"
if [ "$1" = "$point" ]; then
  # shellcheck disable=SC2016 # perl reads its own arguments
  setpriv --reuid=1000 --regid=1000 --clear-groups perl -e \
    'syscall(316, -100, $ARGV[0], -100, $ARGV[1], 2) == 0 or die "exchange: $!\n"' "$folder" "$copy"
fi
