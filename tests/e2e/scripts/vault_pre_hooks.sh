# shellcheck shell=sh
# The pre-update hooks, then whether they left boot partition 2 mounted
# ("mounted=N") and the vault's mode as the partition shows it when mounted
# again ("mode=NNN").  The test puts in front of it: program.
: "${program:?}"
"$program" -k pre; rc=$?
echo "mounted=$(grep -c ' /tmp/bootmnt ' /proc/mounts)"
mkdir -p /tmp/check && mount -t ext2 -o ro /dev/velmboot2 /tmp/check && stat -c 'mode=%a' /tmp/check/Sone.9 && umount /tmp/check
exit "$rc"
