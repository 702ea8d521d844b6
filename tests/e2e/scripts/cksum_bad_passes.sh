# shellcheck shell=sh
# The checksum tool over the POSIX one, reporting a wrong CRC for files on
# boot partition 2: for bad_file only (for every file there when it is
# empty), during the first bad_passes passes over it, counted in
# /.sandbox/passes (in every pass when it is empty).  The test puts in
# front of it: bad_file and bad_passes.
: "${bad_file?}" "${bad_passes?}"
case "$3" in /tmp/bootmnt/*)
  if [ -z "$bad_file" ] || [ "$3" = "$bad_file" ]; then
    if [ -z "$bad_passes" ]; then echo "1 1 $3"; exit 0; fi
    echo x >> /.sandbox/passes
    if [ "$(wc -l < /.sandbox/passes)" -le "$bad_passes" ]; then echo "1 1 $3"; exit 0; fi
  fi ;;
esac
shift 2
exec /usr/bin/cksum.posix "$@"
