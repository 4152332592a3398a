# Sourced by the build scripts: jobs N prints how many jobs a build or a test run may take, N, or
# CMAKE_BUILD_PARALLEL_LEVEL when that is set and smaller, so a machine shared with other work is
# never given more than it allows.
jobs() {
  local wanted="$1"
  local level="${CMAKE_BUILD_PARALLEL_LEVEL:-}"
  if [[ "$level" =~ ^[1-9][0-9]*$ ]] && [ "$level" -lt "$wanted" ]; then
    wanted="$level"
  fi
  echo "$wanted"
}
