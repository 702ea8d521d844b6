# shellcheck shell=sh
# The module loader or unloader: notes its call and whether the ESP is
# mounted at that moment, then ends with its status.  The test puts in
# front of it: name (insmod or rmmod), order (the file of the calls in their
# order) and status.
: "${name:?}" "${order:?}" "${status:?}"
echo "$name $* mounted=$(grep -c ' /boot/efi ' /proc/mounts)" >> "$order"
exit "$status"
