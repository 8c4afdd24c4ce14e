#pragma once

#include <QString>

#include <stdexcept>

// What stops a template from expanding, with the place in the text it names,
// so a window can mark it and the command line can name it.
namespace sorvane::prompts {

enum class ErrorKind {
    UnclosedBrace,  // a '{' (or "${") without its '}'
    StrayBrace,  // a '}' without its '{'
    TooDeep,  // braces nested past the limit
    UnknownWildcard,  // __name__ matches no category
    AmbiguousWildcard,  // __name__ matches several categories
    EmptyWildcard,  // the categories of __name__ hold no prompt
    RecursiveWildcard,  // __name__ is reached again while it is expanded
    WildcardsTooDeep,  // wildcards inside wildcards past the limit
    UnsetVariable,  // ${name} without a value and without a default
    TooLarge,  // a prompt too long, or too much work for one prompt or for the count
};

// The message is translated and names the construct; `position` and
// `length` mark it in the template (UTF-16 units). An error inside a prompt
// that a wildcard brought in marks that wildcard in the template.
class PromptError : public std::runtime_error {
public:
    PromptError(ErrorKind kind, const QString& message, qsizetype position, qsizetype length) :
        std::runtime_error(message.toStdString()), kind_(kind), message_(message), position_(position), length_(length)
    {
    }

    ErrorKind kind() const noexcept { return kind_; }
    const QString& message() const noexcept { return message_; }
    qsizetype position() const noexcept { return position_; }
    qsizetype length() const noexcept { return length_; }

private:
    ErrorKind kind_;
    QString message_;
    qsizetype position_;
    qsizetype length_;
};

}  // namespace sorvane::prompts
