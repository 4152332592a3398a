# Sourced by the package tests: the package that scripts/package.sh left, and the count of failures.

# The one centrala_*.deb in the directory $1, else an error.
package_in() {
  local packages=("$1"/centrala_*.deb)
  if [ ${#packages[@]} -ne 1 ] || [ ! -f "${packages[0]}" ]; then
    echo "no single centrala_*.deb in $1 (scripts/package.sh makes it)" >&2
    return 1
  fi
  echo "${packages[0]}"
}

failures=0
fail() {
  echo "FAIL: $1" >&2
  failures=$((failures + 1))
}
