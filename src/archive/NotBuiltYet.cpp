// Operations whose real implementation has not landed yet: each raises a clear failure.
// Remove a stub here when its operation is implemented in its own file.
// (None left: every operation of the archive object has its own file now.)
