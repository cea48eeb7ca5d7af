#pragma once

// The process that listens on a TCP port (on any address), as the kernel's tables under /proc
// show it; -1 when none is seen (nothing listens, or the process is another user's, whose
// descriptors this one may not read).
long ProcessoQueEscuta(int porta);

// True when the process runs the same program file as this one.
bool MesmoPrograma(long pid);
