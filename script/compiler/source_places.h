// The compiler's side of the source-place table (script/vm/script_places.h): a place is noted at
// each statement of the emitting pass.
#pragma once

#include <memory>

#include "script/vm/script_places.h"

// The table of the last successful emitting pass of CompileScript (null when there is none);
// the next pass starts a new one.
std::shared_ptr<const SourcePlaceTable> LastSourcePlaces();
