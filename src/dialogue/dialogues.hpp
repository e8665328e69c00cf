// The two dialogues of a run, in the order they run.
#pragma once

#include "core/run_state.hpp"

namespace pdos {

// Asks for the PDOS file and the result file and opens both.
void file_dialogue(run_state& st);
// Fills st.sel and writes the selection header into the result file.
void selection_dialogue(run_state& st);

}  // namespace pdos
