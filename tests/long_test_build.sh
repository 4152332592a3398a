# What the long tests' scripts (tests/kill/kill_test.sh, tests/powercut/powercut_test.sh) share,
# sourced by them: it moves to the repository's root, and build_long_test TARGET... builds the
# targets with the host, the simulator and the module in CENTRALA_BUILD (build/default when unset),
# configuring it with the default preset when it is not yet, and leaves that directory in build.
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build_long_test() {
  build="${CENTRALA_BUILD:-build/default}"
  [ -f "$build/build.ninja" ] || cmake --preset default
  cmake --build "$build" --target "$@" centrala-host centrala-sim centrala
}
