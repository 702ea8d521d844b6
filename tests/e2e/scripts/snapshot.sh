# shellcheck shell=sh
# Copies the volume and the update directory below /.sandbox/<argument>.
# The test puts in front of it: real_cp.
: "${real_cp:?}"
mkdir -p "/.sandbox/$1/volume" "/.sandbox/$1/patch"
"$real_cp" -a /volume1/. "/.sandbox/$1/volume/"
"$real_cp" -a /upd@te/. "/.sandbox/$1/patch/"
