#pragma once

#include "platform/Exception.h"

// A failure of the weighing journal: a file that cannot be read or written, a SQLite error, a
// key that is missing. Callers of the writer get it as a failed outcome, never as a success.
class EDiario : public Exception {
public:
    using Exception::Exception;
};
