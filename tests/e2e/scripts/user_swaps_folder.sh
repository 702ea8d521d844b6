# shellcheck shell=sh
# The owner of a folder's parent puts his own entry at the folder's name:
# as user 1000 he renames the folder to `aside` and puts a link to
# `target` at its name.  As the run's test point program it does so when
# the run reaches the point `point`, and at no other; with `point` empty,
# at once.  The rig puts in front of it: folder, aside, target and point.
: "${folder:?}" "${aside:?}" "${target:?}" "${point?}"
if [ -z "$point" ] || [ "$1" = "$point" ]; then
  # shellcheck disable=SC2016 # the user's shell expands its own arguments
  setpriv --reuid=1000 --regid=1000 --clear-groups /bin/sh -c 'mv -T "$1" "$2" && ln -s "$3" "$1"' \
    sh "$folder" "$aside" "$target"
fi
