# shellcheck shell=sh
# The vendor's flash tool: notes what it finds (its folder, the panic
# setting, the install flag, the memory device, the ESP's mount) and its
# call among the others, then ends as end_tool says.  The test puts in
# front of it: seen (the file of what it found) and order (the file of the
# calls in their order), and the function end_tool (an exit or a kill).
: "${seen:?}" "${order:?}"
{ echo "pwd=$(pwd)"
  echo "panic=$(cat /proc/sys/kernel/hardlockup_panic)"
  echo "flag=$(cat /proc/sys/kernel/velm_install_flag)"
  echo "mem=$(stat -c '%F %t:%T %a' /dev/mem)"
  echo "esp=$(grep ' /boot/efi ' /proc/mounts | cut -d' ' -f1,2)"
} > "$seen"
echo tool >> "$order"
end_tool
