# shellcheck shell=sh
# A program of the run (an outside program's wrapper, or the test point
# program) that puts a mark into the recording of the disks before its own
# work: "label arguments", between what the disks took before and after.
# The rig puts in front of it: label and marks (the recorder's mark file),
# and the function work (what the program does).
: "${label:?}" "${marks:?}"
printf '%s\n' "$label $*" > "$marks"
work "$@"
