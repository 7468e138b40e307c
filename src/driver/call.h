// The one call at a time of a process, shared by card_trans and the keyed calls.
#pragma once

#include "common/error.h"

namespace quendal {

// Takes the process's one call; false when another call runs (in another thread, or re-entered
// from the progress window's message pump).
bool enter_call();
void leave_call();

// The rest of a call that entered, once its journal's `begin` is written (`journal_ready`; false
// ends it with the journal's error before anything is sent): the whole transaction, its result,
// and the journal's `end`.
int run_entered_call(const char* request, char* result, bool journal_ready);

// The result of a call refused before it began: the error's text, then spaces.
void fill_result(const CError& error, char* result);
void refuse_overlapping_call(char* result);

}  // namespace quendal
