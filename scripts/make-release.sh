#!/usr/bin/env bash
# Makes a signed Kavelo release for the Linux update feed: packs a staged version folder
# into a package and signs it into the feed of the update server's folder.
#
#   scripts/make-release.sh --stage DIR --version VERSION --secret-key FILE --out DIR
#                           [--notes FILE] [--program bin/kavelo] [--tool PATH] [--channel linux]
#
# --stage    the program's files as they are to appear in versions/<VERSION>/ (the program
#            itself at --program, default bin/kavelo)
# --out      the update server's web root: writes OUT/linux/kavelo-VERSION-linux.tar.gz and
#            adds the release to OUT/linux/releases.linux.json (replacing the same version)
# --tool     the kavelo-release signing tool (default: build/bin/kavelo-release)
# The secret key is made once with `kavelo-release keygen --secret-key FILE`; its public key
# goes into the build setting KAVELO_UPDATE_PUBLIC_KEY. Keep the secret key out of the
# repository.
set -euo pipefail

usage() { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

stage="" version="" secret_key="" out="" notes="" program="bin/kavelo" channel="linux"
tool="$(dirname "$0")/../build/bin/kavelo-release"
while (($#)); do
  case "$1" in
    --stage) stage="$2" ;;
    --version) version="$2" ;;
    --secret-key) secret_key="$2" ;;
    --out) out="$2" ;;
    --notes) notes="$2" ;;
    --program) program="$2" ;;
    --tool) tool="$2" ;;
    --channel) channel="$2" ;;
    -h|--help) usage ;;
    *) echo "make-release: unknown option $1" >&2; usage ;;
  esac
  shift 2 || usage
done
[[ -n "$stage" && -n "$version" && -n "$secret_key" && -n "$out" ]] || usage
[[ -d "$stage" ]] || { echo "make-release: $stage is not a folder" >&2; exit 1; }
[[ -x "$stage/$program" && -f "$stage/$program" ]] || {
  echo "make-release: $stage/$program is missing or not executable; the update would not start" >&2
  exit 1
}
[[ -x "$tool" ]] || { echo "make-release: signing tool $tool not found (build kavelo-release)" >&2; exit 1; }
[[ "$version" =~ ^[0-9][0-9A-Za-z.+-]*$ && "$version" != *..* ]] || {
  echo "make-release: invalid version $version" >&2; exit 1; }

feed_dir="$out/$channel"
mkdir -p "$feed_dir"
package="$feed_dir/kavelo-$version-$channel.tar.gz"
# Reproducible: fixed order, owner and times.
tar --create --gzip --file "$package.tmp" --sort=name --owner=0 --group=0 --numeric-owner \
  --mtime="@0" -C "$stage" .
mv "$package.tmp" "$package"

sign_args=(sign --secret-key "$secret_key" --channel "$channel" --version "$version"
  --package "$package" --url "$(basename "$package")" --feed "$feed_dir/releases.$channel.json")
[[ -n "$notes" ]] && sign_args+=(--notes "$notes")
"$tool" "${sign_args[@]}" >/dev/null
echo "make-release: $package"
echo "make-release: $feed_dir/releases.$channel.json"
