#pragma once

#include <QString>

// The random model of two machines editing one library (merge_model.cpp).
namespace merge_model {

// Runs `rounds` rounds with the seeds first_seed, first_seed + 1, ...; an
// empty text when every rule held, else the failing seed and what broke.
QString run_rounds(quint32 first_seed, int rounds);

}  // namespace merge_model
