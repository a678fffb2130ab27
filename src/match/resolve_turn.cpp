#include "match/Unit2.h"

// PLACEHOLDER: replaced by the rules work.
void TGameThread::ResolveTurn() {}
