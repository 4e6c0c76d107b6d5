// A page's copy of the state, kept up to date from change answers the way the page merges them:
// for tests that check that a change answer, applied to the state a page held, gives the state
// answer afresh.
#pragma once

#include "core/json_io.h"

namespace tarnwick::testing {

// `held` (a state answer, as parsed) with the change answer `changes` applied: the queue's
// removed links dropped, each sent link put in the place of the one with its id or appended,
// the lists taken whole, the history's removed groups dropped and each sent group merged in the
// same way (or appended when new), and "problem" taken as present or absent.
orderedJson applyStateChanges(orderedJson held, const orderedJson& changes);

}  // namespace tarnwick::testing
