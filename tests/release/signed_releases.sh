# shellcheck shell=bash
# Sourced by the release proofs and the site test: two signed releases,
# v1.0.0 and v1.0.1, made by scripts/release for linux-amd64 and pinning one
# fresh Ed25519 key, so that the older agent installs the newer one.
#
#   signed_releases DIR    makes DIR/key.pem, DIR/v1.0.0/ and DIR/v1.0.1/ (the
#                          output folders of scripts/release) unless DIR/done
#                          says a run of the same checkout made them already
#
# $MAVREL_RELEASES names a DIR for the scripts to share, so that a CI run
# builds the two releases once for all the proofs (.ci/run sets it). Both
# releases share build-release-linux-amd64/, so the second only recompiles
# the version stamp. Returns non-zero, with the end of the failing log on
# standard error, when a release could not be made.
signed_releases() {  # dir
  local dir=$1 src
  src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  # The same sources, packaging and scripts: the builds would be the same.
  local stamp
  stamp=$(cd "$src" && git ls-files -z -- src packaging scripts CMakeLists.txt CMakePresets.json cmake |
    xargs -0 sha256sum | sha256sum | cut -c1-16)
  if [ -f "$dir/done" ] && [ "$(cat "$dir/done")" = "$stamp" ]; then
    return 0
  fi
  mkdir -p "$dir"
  rm -rf "$dir/v1.0.0" "$dir/v1.0.1" "$dir/done"
  openssl genpkey -algorithm ed25519 -out "$dir/key.pem" 2>/dev/null || { echo "cannot make an Ed25519 key" >&2; return 1; }
  local v
  for v in v1.0.0 v1.0.1; do
    "$src/scripts/release" "$v" --out "$dir/$v" --platforms linux-amd64 --sign-key "$dir/key.pem" \
      >"$dir/release-$v.log" 2>&1 || { tail -30 "$dir/release-$v.log" >&2; return 1; }
  done
  echo "$stamp" >"$dir/done"
}
