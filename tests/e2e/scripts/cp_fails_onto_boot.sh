# shellcheck shell=sh
# The copy tool that fails every copy onto a name on boot partition 2 (the
# restore copies each file out of the backup folder, where it runs, onto
# its own name there) and leaves every other copy to the real one.  The
# test puts in front of it: real_cp.
: "${real_cp:?}"
case "$4" in /tmp/bootmnt/*) exit 1 ;; esac
exec "$real_cp" "$@"
