// minizip's file hooks onto the machine's paths: archive names are ANSI Windows paths.
#pragma once

#include <minizip/ioapi.h>

namespace zip_mapped_io {

zlib_filefunc64_def* Functions();

} // namespace zip_mapped_io
