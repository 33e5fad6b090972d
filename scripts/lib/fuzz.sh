# Shared by scripts/test and scripts/fuzz: the fuzz build (build/fuzz/,
# clang with libFuzzer, ASan and UBSan), which builds only the fuzz targets
# and what they need. Source it after setup.sh; do not run it.

KIVO_FUZZ_BUILD="$KIVO_ROOT/build/fuzz"

kivo_fuzz_build() {
  local generator=()
  if command -v ninja >/dev/null 2>&1 && [ ! -f "$KIVO_FUZZ_BUILD/CMakeCache.txt" ]; then
    generator=(-G Ninja)
  fi
  kivo_log "configuring $KIVO_FUZZ_BUILD (clang, libFuzzer, ASan + UBSan)"
  cmake -S "$KIVO_ROOT" -B "$KIVO_FUZZ_BUILD" "${generator[@]}" -DKIVO_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_ASM_COMPILER=clang-14 -DKIVO_FUZZ=ON \
    -DKIVO_BUILD_TESTS=OFF -DKIVO_BUILD_BENCH=OFF "$@" >/dev/null
  kivo_log "building the fuzz targets"
  cmake --build "$KIVO_FUZZ_BUILD" --target fuzzers --parallel "$(kivo_jobs)"
}
