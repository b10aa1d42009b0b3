# Installs, with apt-get, the Debian packages the build and the tests need that are not
# installed yet (libsndfile1-dev reads the tool's inputs other than 16-bit PCM WAV; mp3val and
# groff judge the output and the manual page; dpkg-dev's dpkg-shlibdeps gives the Debian package
# its dependencies).
# Sourced by the other scripts.
zabrel_install_missing() {
  local missing=()
  local pkg
  for pkg in cmake g++ make pkg-config libsndfile1-dev libgtest-dev libmpg123-dev mp3val groff-base dpkg-dev; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}
