# Sourced by the build scripts: CMake options that compile through ccache
# where it is installed (scripts/test installs it), with paths taken
# relative to the source tree so that clones in other folders share hits.
ccache_options=()
if command -v ccache >/dev/null; then
  ccache_options=(-DCMAKE_C_COMPILER_LAUNCHER=ccache
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
fi
