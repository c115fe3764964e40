#!/usr/bin/env bash
# Seed inputs for the fuzz targets, made from the test fixtures: release packages
# built with zip and 7z (the password is the one fuzz/zip_extract.cpp uses), index and
# record documents, version texts and .env texts. Usage: fuzz/make_corpus.sh DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$1
rm -rf "$out"
mkdir -p "$out"/{zip_extract,release_index,config_json,version,env_reader}
out=$(cd "$out" && pwd)
fixture="$root/tests/fixtures/release"
pw=fuzz-Package-Password

# Packages: parts of the release fixture and the whole of it, in every encryption the
# extractor reads, deflated and stored.
(
  cd "$fixture"
  zip -q -r -y "$out/zip_extract/config-plain.zip" config
  zip -q -r -y -0 "$out/zip_extract/compose-stored.zip" compose
  zip -q -r -y -P "$pw" "$out/zip_extract/config-pkware.zip" config
  zip -q -r -y -fz -P "$pw" "$out/zip_extract/images-zip64.zip" images
  7z a -tzip -mem=AES256 -p"$pw" "$out/zip_extract/config-aes256.zip" config >/dev/null
  7z a -tzip -mem=AES128 -mx0 -p"$pw" "$out/zip_extract/images-aes128-stored.zip" images >/dev/null
  7z a -tzip -mem=AES256 -p"$pw" "$out/zip_extract/release-aes256.zip" . >/dev/null
)

entry() { printf '{"pgk":"%s","client":"%s","backend":"%s","config":"%s","changelog":"%s","hash":"%s"}' "$@"; }
hash=$(sha256sum "$out/zip_extract/release-aes256.zip" | cut -c1-64)
printf '{"entries":[%s,%s]}' "$(entry 1.0.0 1.10.0 1.0.0 1.0.0 'First release' "$hash")" \
  "$(entry 1.1.0-rc.1 1.11.0 1.1.0 1.0.0 'Fixes\nand \u00e9' "$hash")" >"$out/release_index/stack.json"
printf '{"entries":[{"version":"1.1.0","changelog":"tool"},null,{"Version":"v2.0.0+b1"}]}' \
  >"$out/release_index/tool.json"
printf '{"ENTRIES":[{"pgk":null,"hash":"%s"}],"extra":[1,2.5,true,{}]}' "$hash" >"$out/release_index/mixed.json"

printf '{"compose_config":{"ssl":true,"lets_encrypt":false,"minio":true,"postgres":false,"metrics":true},"version_info":%s}' \
  "$(entry 1.0.0 1.11.0 1.0.0 1.0.0 'First release' "$hash")" >"$out/config_json/full.json"
printf '{"compose_config":null,"Version_Info":{"pgk":"2.0.0"}}' >"$out/config_json/partial.json"
printf 'null' >"$out/config_json/null.json"

printf '1.2.3\n1.2.3-rc.1\nv1.2.3+build.5\n' >"$out/version/plain"
printf '1.0.0-alpha.1\n1.0.0-alpha.beta\n1.0.0-0.3.7\n' >"$out/version/pre"
printf '9223372036854775807.0.0\n01.002.03\n1\n' >"$out/version/edges"

cp "$fixture/compose/env_template" "$out/env_reader/env_template"
sed 's/$/\r/' "$fixture/compose/env_template" >"$out/env_reader/env_template_crlf"
printf 'A=1\nVX_UPDATES_DATA_PATH=\nVX_UPDATES_DATA_PATH=/srv/updates\n' >"$out/env_reader/empty_first"
