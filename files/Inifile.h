// Settings record, target catalog, image and read-back buffers, configuration file and
// image file loaders, each in its own file; this header brings them all. Texts are UTF-8.
#pragma once

#include "files/Buffers.h"
#include "files/Catalog.h"
#include "files/ConfigFile.h"
#include "files/FieldReaders.h"
#include "files/FileError.h"
#include "files/ImageLoaders.h"
#include "files/Settings.h"

// Puts every global of this unit back to its program-start state (tests use it).
void ResetGlobals();
