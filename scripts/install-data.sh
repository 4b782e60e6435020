# Shared by the run scripts (sourced, not run): puts the installation data of
# resources/ into the program folders. A file already there is never
# replaced, so local changes survive.
#
#   install_collector_data <collector program folder>   System/Velmodef.ini and the IP
#                                                        allow list System/sec.ini
#   install_viewer_data                                  messages.def and the splash picture
#                                                        Logo.bmp in the viewer folder

# copy_if_missing <source> <target>
copy_if_missing() {
  if [ -e "$2" ] || [ -L "$2" ]; then
    return 0
  fi
  cp -- "$1" "$2"
}

install_collector_data() {
  local home=$1 root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  mkdir -p -- "$home/System"
  copy_if_missing "$root/resources/Velmodef.ini" "$home/System/Velmodef.ini"
  # Every address allowed, as without the file, so that the viewer's IP
  # filter dialog has a list to open.
  copy_if_missing "$root/resources/sec.ini" "$home/System/sec.ini"
}

# The viewer folder: VELMO_HOME, else $XDG_CONFIG_HOME/velmo, else ~/.config/velmo.
viewer_folder() {
  if [ -n "${VELMO_HOME:-}" ]; then
    printf '%s\n' "$VELMO_HOME"
  elif [ -n "${XDG_CONFIG_HOME:-}" ]; then
    printf '%s\n' "$XDG_CONFIG_HOME/velmo"
  else
    printf '%s\n' "$HOME/.config/velmo"
  fi
}

install_viewer_data() {
  local folder root
  folder=$(viewer_folder)
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  (umask 077 && mkdir -p -- "$folder")
  copy_if_missing "$root/resources/messages.def" "$folder/messages.def"
  copy_if_missing "$root/resources/Logo.bmp" "$folder/Logo.bmp"
}
