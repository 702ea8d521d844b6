# shellcheck shell=sh
# The pre-update hooks while another user's process tries to work inside
# boot partition 2 as soon as the vault row has it mounted; the row waits
# at its read of the interface count (a FIFO here) until that process has
# tried.  Standard output: "user=in|out mounted=N".  The test puts in front
# of it: program.
: "${program:?}"
f=/proc/sys/kernel/velm_internal_netif_num
mkfifo -m 644 $f || exit 90
(
  exec 3<>$f
  until grep -q ' /tmp/bootmnt ' /proc/mounts; do sleep 0.01; done
  setpriv --reuid=1000 --regid=1000 --clear-groups /bin/sh -c 'if cd /tmp/bootmnt 2>/dev/null; then echo in > /tmp/user.state; exec sleep 5; fi; echo out > /tmp/user.state' &
  until [ -s /tmp/user.state ]; do sleep 0.01; done
  while :; do echo 2 >&3; sleep 0.01; done
) &
"$program" -k pre; rc=$?
echo "user=$(cat /tmp/user.state) mounted=$(grep -c ' /tmp/bootmnt ' /proc/mounts)"
exit "$rc"
