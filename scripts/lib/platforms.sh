# shellcheck shell=bash disable=SC2034  # the lookup's variables are for the caller
# The targets the agent is built for, in one table for the scripts that cross-build,
# install cross packages or cut releases. Sourced, not run.
#   platform: what the agent reports and updates itself as (and its toolchain file's name)
#   arch:     Debian's architecture (packages, .deb names, the cross presets)
#   qemu:     the user-mode emulator that runs its builds here
mavrel_platforms='
linux-amd64 amd64 x86_64-linux-gnu    qemu-x86_64-static
linux-arm   armhf arm-linux-gnueabihf qemu-arm-static
linux-arm64 arm64 aarch64-linux-gnu   qemu-aarch64-static
'

# platform_lookup NAME: sets platform, arch, triplet and qemu from the row whose
# platform or Debian architecture is NAME; fails (and says which exist) otherwise.
platform_lookup() {
  local row
  row=$(awk -v n="$1" '$1 == n || $2 == n' <<<"$mavrel_platforms")
  if [ -z "$row" ]; then
    echo "unknown platform or architecture: $1 (one of: $(awk 'NF {printf "%s%s/%s", s, $1, $2; s=", "}' \
      <<<"$mavrel_platforms"))" >&2
    return 2
  fi
  read -r platform arch triplet qemu <<<"$row"
}
