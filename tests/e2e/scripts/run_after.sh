# shellcheck shell=sh
# A run of the program after some shell lines, both in the run's own
# namespaces (a mount made before is the run's); standard output then ends
# with "mounted=N", the mounts left on the mount point.  The test puts in
# front of it: mount_point, and the functions before (the lines) and
# run_program (the run).
: "${mount_point:?}"
before
run_program; rc=$?
echo "mounted=$(grep -c " $mount_point " /proc/mounts)"
exit $rc
