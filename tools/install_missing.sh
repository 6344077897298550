# Sourced by the build, test and fuzz scripts: collects what a fresh Debian
# machine lacks and installs it in one go.
#   need_command CMD PACKAGE   PACKAGE when CMD is not on the path
#   need_package PACKAGE       PACKAGE when dpkg does not have it
#   need_file FILE PACKAGE     PACKAGE when FILE is missing
#   install_needed             installs what was collected (sudo unless root)
needed_packages=()
need_command() { command -v "$1" >/dev/null || needed_packages+=("$2"); }
need_package() { dpkg -s "$1" >/dev/null 2>&1 || needed_packages+=("$1"); }
need_file() { [ -f "$1" ] || needed_packages+=("$2"); }
install_needed() {
  [ ${#needed_packages[@]} -gt 0 ] || return 0
  local sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${needed_packages[@]}" >/dev/null
  needed_packages=()
}
