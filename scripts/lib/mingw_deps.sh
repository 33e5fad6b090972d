# The Windows build's dependencies (scripts/windows): fetched as Debian's own
# source packages of this machine's release, cross-built with mingw-w64, and
# kept in a cache folder outside the clone, one folder per package and source
# version, so that every later run on this machine reuses them.
# Source it after setup.sh; do not run it.

KIVO_MINGW_HOST=x86_64-w64-mingw32
KIVO_MINGW_TOOLCHAIN="$KIVO_ROOT/cmake/mingw-w64-x86_64.cmake"
KIVO_MINGW_PREFIXES=()

kivo_die() { kivo_log "$*"; exit 1; }

# Sets KIVO_MINGW_CACHE, after checking that it is a folder we can write.
kivo_mingw_cache_root() {
  local base=""
  case "${XDG_CACHE_HOME:-}" in
    /*) base="$XDG_CACHE_HOME" ;;
    "") ;;
    # A relative path is no cache folder (the XDG rule): HOME's is used.
    *) kivo_log "XDG_CACHE_HOME ('$XDG_CACHE_HOME') is not an absolute path: ignored" ;;
  esac
  if [ -z "$base" ]; then
    case "${HOME:-}" in
      /*) ;;
      "") kivo_die "HOME is not set, so the dependency cache has no place: set HOME, or XDG_CACHE_HOME to a writable folder" ;;
      *) kivo_die "HOME ('$HOME') is not an absolute path, so the dependency cache has no place: set HOME, or XDG_CACHE_HOME to a writable folder" ;;
    esac
    [ -d "$HOME" ] || kivo_die "HOME ($HOME) is not a folder: set HOME, or XDG_CACHE_HOME to a writable folder"
    base="${HOME%/}/.cache"
  fi
  KIVO_MINGW_CACHE="${base%/}/kivotumbra-reset/mingw-w64"
  # configure, make, libtool and pkg-config files break on blanks and shell
  # or pattern characters in the folders they install to.
  case "$KIVO_MINGW_CACHE" in
    *[!A-Za-z0-9/._+~-]*)
      kivo_die "the dependency cache $KIVO_MINGW_CACHE has a blank or a special character in its path, which the dependencies' builds cannot take: set XDG_CACHE_HOME to a folder whose path has only letters, digits and / . _ + ~ -" ;;
  esac
  if ! mkdir -p "$KIVO_MINGW_CACHE" 2>/dev/null || [ ! -w "$KIVO_MINGW_CACHE" ] || [ ! -x "$KIVO_MINGW_CACHE" ]; then
    kivo_die "cannot write the dependency cache $KIVO_MINGW_CACHE: make it writable, or set XDG_CACHE_HOME to a writable folder"
  fi
  # One run at a time builds into the cache; another waits for it.
  exec 8>"$KIVO_MINGW_CACHE/.lock"
  if ! flock -n 8; then
    kivo_log "waiting for another run that uses the dependency cache $KIVO_MINGW_CACHE"
    flock 8
  fi
  kivo_log "dependency cache: $KIVO_MINGW_CACHE"
}

# apt with a private source list and state: the configured Debian sources as
# deb-src entries, so that nothing of the system's apt set-up changes.
kivo_apt() {
  local state="$KIVO_MINGW_CACHE/apt"
  apt-get -q -o Dir::Etc::SourceList="$state/sources.list" -o Dir::Etc::SourceParts="$state/sources.list.d" \
    -o Dir::State::Lists="$state/lists" -o Dir::Cache="$state/cache" \
    -o Debug::NoLocking=1 -o APT::Sandbox::User=root "$@"
}
kivo_apt_cache() {
  local state="$KIVO_MINGW_CACHE/apt"
  apt-cache -o Dir::Etc::SourceList="$state/sources.list" -o Dir::Etc::SourceParts="$state/sources.list.d" \
    -o Dir::State::Lists="$state/lists" -o Dir::Cache="$state/cache" "$@"
}

# Writes the deb-src entries, the same URIs, suites, components and keys as
# the binary entries the machine has, in both of apt's formats.
kivo_mingw_source_entries() {
  local out="$1" f
  : >"$out"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822: each enabled stanza that has "deb" among its Types becomes a
    # deb-src stanza.
    awk '
      function flush() {
        if (stanza != "" && isdeb && !disabled) printf "%s\n", stanza
        stanza = ""; isdeb = 0; disabled = 0
      }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      /^Types:/ {
        for (i = 2; i <= NF; i++) if ($i == "deb") isdeb = 1
        stanza = stanza "Types: deb-src\n"; next
      }
      /^Enabled:[[:space:]]*[Nn]o/ { disabled = 1; next }
      { stanza = stanza $0 "\n" }
      END { flush() }' "$f" >>"$out"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$out.list"
  done
}

# The private source list, and package lists at most a day old.
kivo_mingw_sources() {
  local state="$KIVO_MINGW_CACHE/apt"
  mkdir -p "$state/sources.list.d" "$state/lists/partial" "$state/cache/archives/partial"
  local entries="$state/sources.list.d/debian-src.sources"
  kivo_mingw_source_entries "$entries.new"
  touch "$entries.new.list"
  if [ ! -s "$entries.new" ] && [ ! -s "$entries.new.list" ]; then
    rm -f "$entries.new" "$entries.new.list"
    kivo_die "no Debian package source is configured in /etc/apt: the dependencies' source packages cannot be fetched"
  fi
  mv "$entries.new" "$entries"
  mv "$entries.new.list" "$state/sources.list"
  if [ -z "$(find "$state/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 2>/dev/null | head -1)" ]; then
    kivo_log "reading Debian's source package lists"
    if ! kivo_apt update >"$state/update.log" 2>&1; then
      # Lists of an earlier day still name the versions the cache holds.
      [ -n "$(find "$state/lists" -maxdepth 1 -name '*Sources*' 2>/dev/null | head -1)" ] ||
        kivo_die "apt-get update of the source lists failed (see $state/update.log)"
      kivo_log "apt-get update of the source lists failed (see $state/update.log): using the lists of an earlier run"
    fi
  fi
}

# The newest version of source package $1 in the private lists.
kivo_mingw_source_version() {
  local best="" v
  while read -r v; do
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best="$v"; fi
  done < <(kivo_apt_cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p')
  printf '%s\n' "$best"
}

# Unpacks source package $1 (version $2) into folder $3 with Debian's patches.
kivo_mingw_fetch() {
  local pkg="$1" version="$2" dest="$3" dsc
  local downloads="$KIVO_MINGW_CACHE/sources"
  mkdir -p "$downloads"
  dsc="$downloads/${pkg}_${version#*:}.dsc"
  if [ ! -f "$dsc" ]; then
    kivo_log "fetching Debian's source package $pkg $version"
    (cd "$downloads" && kivo_apt source --download-only "$pkg=$version" >"$downloads/$pkg.log" 2>&1) ||
      kivo_die "cannot fetch the source package $pkg $version (see $downloads/$pkg.log)"
  fi
  rm -rf "$dest"
  dpkg-source --no-check -x "$dsc" "$dest" >/dev/null ||
    kivo_die "cannot unpack $dsc"
}

# kivo_mingw_dep PACKAGE FUNCTION: the cached build of PACKAGE's source, made by
# FUNCTION SOURCE PREFIX when it is missing; adds its prefix to the list.
kivo_mingw_dep() {
  local pkg="$1" builder="$2" version
  version="$(kivo_mingw_source_version "$pkg")"
  [ -n "$version" ] || kivo_die "Debian's source lists have no package '$pkg'"
  local prefix="$KIVO_MINGW_CACHE/$pkg-${version//:/_}"
  local stamp="$prefix/.kivo-built"
  local compiler
  compiler="$("$KIVO_MINGW_HOST-gcc-posix" -dumpfullversion)"
  local want="$pkg $version $KIVO_MINGW_HOST gcc $compiler"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    kivo_log "$pkg $version: cached"
  else
    local work="$KIVO_MINGW_CACHE/work/$pkg"
    local started=$SECONDS
    rm -rf "$work" "$prefix.partial"
    mkdir -p "$work"
    kivo_mingw_fetch "$pkg" "$version" "$work/src"
    kivo_log "building $pkg $version for $KIVO_MINGW_HOST"
    # A job of its own, so that errexit holds inside the build steps.
    (set -e; cd "$work/src"; "$builder" "$work/src" "$prefix.partial") >"$work/build.log" 2>&1 &
    if ! wait $!; then
      tail -20 "$work/build.log" >&2
      kivo_die "building $pkg failed (whole log: $work/build.log)"
    fi
    # The build was installed under a name of its own until done: its
    # pkg-config, CMake and libtool files, and its links, name the folder it
    # is kept in.
    grep -rlIF "$prefix.partial" "$prefix.partial" | while read -r f; do
      sed -i "s|$prefix.partial|$prefix|g" "$f"
    done
    find "$prefix.partial" -type l | while read -r f; do
      local target
      target="$(readlink "$f")"
      case "$target" in
        "$prefix.partial"*) ln -sfn "$prefix${target#"$prefix.partial"}" "$f" ;;
      esac
    done
    printf '%s\n' "$want" >"$prefix.partial/.kivo-built"
    rm -rf "$prefix"
    mv "$prefix.partial" "$prefix"
    rm -rf "$work"
    # Builds and downloads of the package's other versions are not used again.
    local old
    for old in "$KIVO_MINGW_CACHE/$pkg"-[0-9]*; do
      [ -d "$old" ] && [ "$old" != "$prefix" ] && [ -f "$old/.kivo-built" ] && rm -rf "$old"
    done
    local plain="${version#*:}"
    find "$KIVO_MINGW_CACHE/sources" -maxdepth 1 -name "${pkg}_*" ! -name "${pkg}_${plain}.*" \
      ! -name "${pkg}_${plain%-*}.orig*" -delete 2>/dev/null || true
    kivo_log "$pkg $version: built in $((SECONDS - started)) s"
  fi
  KIVO_MINGW_PREFIXES+=("$prefix")
}

kivo_mingw_cmake() {
  local src="$1" prefix="$2"
  shift 2
  cmake -S "$src" -B "$src/kivo-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$KIVO_MINGW_TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$src/kivo-build" --parallel "$(kivo_jobs)"
  cmake --install "$src/kivo-build"
}

kivo_mingw_build_expat() {
  local src="$1"
  # Debian's tree may hold the library in expat/ or at its top.
  [ -f "$src/CMakeLists.txt" ] || src="$src/expat"
  # Debian's patches test "#if XML_DTD == 1", as its autotools build defines it.
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/; s/^#cmakedefine XML_NS$/#cmakedefine XML_NS 1/' \
    "$src/expat_config.h.cmake"
  kivo_mingw_cmake "$src" "$2" -DEXPAT_DTD=ON -DEXPAT_NS=ON -DEXPAT_SHARED_LIBS=OFF \
    -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF \
    -DEXPAT_BUILD_PKGCONFIG=ON
}

# minizip is zlib's contrib/minizip, built as Debian's minizip package does:
# the zip, unzip and I/O files (with the Windows file API's), as one library.
kivo_mingw_build_minizip() {
  local src="$1" prefix="$2" dir
  dir="$(dirname "$(find "$src" -name unzip.c -path '*minizip*' | head -1)")"
  [ -f "$dir/unzip.c" ] || { echo "no unzip.c in $src"; return 1; }
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include/minizip"
  local objs=() f
  for f in ioapi.c iowin32.c mztools.c unzip.c zip.c; do
    "$KIVO_MINGW_HOST-gcc-posix" -O2 -c "$dir/$f" -o "$dir/${f%.c}.o"
    objs+=("$dir/${f%.c}.o")
  done
  "$KIVO_MINGW_HOST-ar" rcs "$prefix/lib/libminizip.a" "${objs[@]}"
  cp "$dir"/{ioapi,iowin32,mztools,unzip,zip,crypt}.h "$prefix/include/minizip/"
  cat >"$prefix/lib/pkgconfig/minizip.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: minizip
Description: Minizip zip file manipulation library
Version: ${version:-1}
Libs: -L\${libdir} -lminizip
Libs.private: -lz
Requires.private: zlib
Cflags: -I\${includedir} -I\${includedir}/minizip
EOF
}

kivo_mingw_autotools() {
  local src="$1" prefix="$2"
  shift 2
  "$src/configure" --host="$KIVO_MINGW_HOST" --prefix="$prefix" --disable-shared "$@" \
    CC="$KIVO_MINGW_HOST-gcc-posix" CXX="$KIVO_MINGW_HOST-g++-posix"
  make -j"$(kivo_jobs)"
  make install
}

kivo_mingw_build_libmspack() {
  local src="$1"
  [ -x "$src/configure" ] || src="$src/libmspack"
  (cd "$src" && kivo_mingw_autotools "$src" "$2" --enable-static)
}

# Only libcrypto, static: the program takes its ciphers and digests from it.
kivo_mingw_build_openssl() {
  local src="$1" prefix="$2"
  # Its configuration folder is named for where the build is kept, not the
  # folder it is installed into first.
  ./Configure mingw64 no-shared no-tests --prefix="$prefix" --libdir=lib --openssldir="${prefix%.partial}/ssl" \
    --cross-compile-prefix="$KIVO_MINGW_HOST-" CC=gcc-posix CXX=g++-posix
  make -j"$(kivo_jobs)" build_libs
  make install_dev
  rm -f "$prefix"/lib/libssl* "$prefix"/lib/pkgconfig/libssl.pc "$prefix"/lib/pkgconfig/openssl.pc
}

kivo_mingw_build_googletest() {
  kivo_mingw_cmake "$1" "$2" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

# wxMSW, static; Debian's source lacks the bundled image libraries, which the
# SVG support would need. Its XML classes take the expat built before it.
kivo_mingw_build_wx() {
  local src="$1" prefix="$2" expat
  expat="$(printf '%s\n' "${KIVO_MINGW_PREFIXES[@]}" | grep '/expat-' | head -1)"
  mkdir -p "$src/kivo-build"
  (cd "$src/kivo-build" && kivo_mingw_autotools "$src" "$prefix" --with-msw --disable-svg \
    --without-libtiff --without-libjpeg --without-libpng --without-liblzma --with-zlib=sys \
    --with-expat=sys --disable-webview --disable-mediactrl --disable-tests \
    CPPFLAGS="-I$expat/include -DXML_STATIC" LDFLAGS="-L$expat/lib")
}

# kivo_mingw_build_deps WINDOW: every dependency, wxWidgets only with WINDOW=ON.
kivo_mingw_build_deps() {
  local window="$1"
  local started=$SECONDS
  kivo_mingw_zlib
  kivo_mingw_dep expat kivo_mingw_build_expat
  kivo_mingw_dep minizip kivo_mingw_build_minizip
  kivo_mingw_dep libmspack kivo_mingw_build_libmspack
  kivo_mingw_dep openssl kivo_mingw_build_openssl
  kivo_mingw_dep googletest kivo_mingw_build_googletest
  if [ "$window" = ON ]; then
    kivo_mingw_dep wxwidgets3.2 kivo_mingw_build_wx
  fi
  kivo_log "dependencies ready in $((SECONDS - started)) s"
}

# zlib: Debian's libz-mingw-w64-dev where the release has it (installed when
# missing), else built from source like the others.
kivo_mingw_zlib() {
  [ -f "/usr/$KIVO_MINGW_HOST/include/zlib.h" ] && return 0
  if apt-cache show libz-mingw-w64-dev >/dev/null 2>&1; then
    local list="$KIVO_MINGW_CACHE/zlib-package.txt"
    echo libz-mingw-w64-dev >"$list"
    KIVO_PACKAGES_FILE="$list" kivo_install_packages
    rm -f "$list"
    [ -f "/usr/$KIVO_MINGW_HOST/include/zlib.h" ] && return 0
  fi
  kivo_mingw_dep zlib kivo_mingw_build_zlib
}

# zlib from source, where Debian has no libz-mingw-w64-dev: the static
# library alone, compiled file by file (Debian's source has no win32/, which
# zlib's own CMake build needs for its DLL).
kivo_mingw_build_zlib() {
  local src="$1" prefix="$2" f objs=() upstream="${version#*:}"
  upstream="${upstream%%-*}"
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees \
    trees uncompr zutil; do
    "$KIVO_MINGW_HOST-gcc-posix" -O2 -c "$src/$f.c" -o "$src/$f.o"
    objs+=("$src/$f.o")
  done
  "$KIVO_MINGW_HOST-ar" rcs "$prefix/lib/libz.a" "${objs[@]}"
  cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/zlib.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: zlib
Description: zlib compression library
Version: ${upstream%.dfsg}
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
}
