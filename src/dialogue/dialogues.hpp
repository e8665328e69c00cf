// The two dialogues of a run, in the order they run.
#pragma once

#include "dialogue/selection.hpp"
#include "source/run_io.hpp"

namespace pdos {

// Asks for the PDOS file and the result file and opens both into io, the
// PDOS file through io.open_pdos.
void file_dialogue(run_io& io);
// Fills sel and writes the selection header into the result file.
void selection_dialogue(run_io& io, selection& sel);

}  // namespace pdos
