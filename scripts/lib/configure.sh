# shellcheck shell=bash disable=SC2154,SC2034  # $root comes from, $build goes to, the caller
# Sourced by the scripts that build; $root is the checkout.
# configure PRESET [CMAKE_ARGS...]: configures through that preset of
# CMakePresets.json (a -B DIR among the arguments moves its folder) and sets
# $build to the folder. cmake's own output is shown only when it fails.
configure() {
  local log
  log=$(cmake -S "$root" --preset "$@") || { echo "$log" >&2; return 1; }
  # The preset names the folder; cmake says where it went.
  build=$(sed -n 's/^-- Build files have been written to: //p' <<<"$log")
}
