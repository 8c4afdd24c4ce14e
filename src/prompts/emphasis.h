#pragma once

#include <QString>

// Changing the weight of a part of a prompt, as Ctrl+Up / Ctrl+Down do in
// a prompt field. The part is the selection; without one it is the
// extra network around the cursor (<lora:name:0.8>, its last ":weight"),
// else the emphasis group around it ((a, b:1.2), up to its last ':'), else
// the word under it. Unweighted text becomes (text:1.1) or (text:0.9); a
// group that comes back to exactly 1.0 loses its brackets and ":1.0".
// Escaped brackets \( \) are text, never a group.
namespace sorvane::prompts {

struct EmphasisSteps {
    double weight = 0.1;  // a (text:weight) group's step
    double network = 0.05;  // an extra network's <…:weight> step
};

struct EmphasisEdit {
    // False when there was nothing to weigh (the cursor between two spaces);
    // the rest is then unchanged.
    bool changed = false;
    QString text;
    // The selection afterwards: it covers the same text as before (the word
    // or selection whose weight changed), or keeps the cursor inside the
    // group or network, so pressing the key again changes the same part.
    qsizetype anchor = 0;
    qsizetype position = 0;
    // The one span that changed: `removed` characters at `from` of the old
    // text became `inserted` (so a field can replace just that span).
    qsizetype from = 0;
    qsizetype removed = 0;
    QString inserted;
};

// The weight of the part at the selection (anchor, position of `text`)
// raised (`up`) or lowered by one step.
EmphasisEdit change_emphasis(const QString& text, qsizetype anchor, qsizetype position, bool up,
                             const EmphasisSteps& steps = {});

// A weight as written: rounded to the step's decimals (or the old value's,
// when it had more), at least one decimal, no float noise: 1.0, 1.15, 0.9.
QString weight_text(double weight, int decimals);
// How many decimals a step or a written number has (0 to 4).
int decimals_of(double value);

}  // namespace sorvane::prompts
