# shellcheck shell=sh
# The partition tool's answers for /dev/sata1: partition 1 (the system) of
# `sectors` sectors, and partition 3 starting low (so that partition 1
# cannot grow).  The test puts in front of it: sectors.
: "${sectors:?}"
case "$3" in
-N1) echo "/dev/sata1p1   8192 $sectors fd Linux raid" ;;
-N3) echo "/dev/sata1p3   9000000 1000 fd Linux raid" ;;
*) exit 1 ;;
esac
