#!/usr/bin/env bash
# The schema of the configuration file (docs/configuration.xsd) against the files the import
# loads: the shipped example and every fixture validate, and the fixtures meant to be wrong fail
# for their reason (the element and the cause xmllint names).
#
# Usage: schema_test.sh SOURCE_DIR
set -uo pipefail
root=$1
schema=$root/docs/configuration.xsd
command -v xmllint >/dev/null || { echo "xmllint is missing (libxml2-utils)" >&2; exit 1; }

failures=0
expect_valid() {
  if ! out=$(xmllint --noout --schema "$schema" "$1" 2>&1); then
    echo "FAIL: $1 should validate:"; echo "$out"; failures=$((failures + 1))
  fi
}
# FILE and a text that xmllint's refusal must hold.
expect_refused() {
  if out=$(xmllint --noout --schema "$schema" "$1" 2>&1); then
    echo "FAIL: $1 should be refused"; failures=$((failures + 1))
  elif [[ $out != *"$2"* ]]; then
    echo "FAIL: $1 refused, but not for \"$2\":"; echo "$out"; failures=$((failures + 1))
  fi
}

fixtures=$root/tests/fixtures
expect_valid "$root/examples/tallowin_configuration.xml"
for file in "$fixtures"/import/*.xml "$fixtures"/export/*.xml "$fixtures"/lists/*.xml; do
  case $file in
    */not_well_formed.xml) expect_refused "$file" "Premature end of data" ;;
    *) expect_valid "$file" ;;
  esac
done
expect_refused "$fixtures/check/clean.xml" "Element 'no_such_setting': This element is not expected"
expect_refused "$fixtures/check/findings.xml" "Element 'display_sandbox': [facet 'enumeration'] The value 'no'"
expect_refused "$fixtures/check/mismatched_end_tag.xml" "Opening and ending tag mismatch"
expect_refused "$fixtures/schema/wrong_type.xml" "Element 'enable_dns_cache': [facet 'enumeration'] The value 'yes'"
expect_refused "$fixtures/schema/misplaced.xml" "Element 'alert_threshold': This element is not expected"
expect_refused "$fixtures/schema/misspelt.xml" "Element 'vdomain': This element is not expected"

if [ "$failures" -gt 0 ]; then
  echo "schema_test.sh: $failures file(s) not as expected" >&2
  exit 1
fi
echo "schema_test.sh: every file as expected"
