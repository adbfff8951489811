// Secure-execution mode: the kernel starts a set-user-ID, set-group-ID or capability-carrying
// program with AT_SECURE set in its auxiliary vector, and such a process must not let the
// user who started it choose the files it loads or writes.
#pragma once

namespace tarvin {

// Whether an auxiliary vector (type and value pairs up to the AT_NULL type) carries a non-zero
// AT_SECURE value: {AT_SECURE, 1, AT_NULL, 0} => true; {AT_SECURE, 0, AT_NULL, 0} => false;
// {AT_NULL, 0, AT_SECURE, 1} => false (nothing after AT_NULL counts); no AT_SECURE => false.
bool auxv_is_secure(const unsigned long* auxv);

// Takes the mode from the auxiliary vector that follows envp's terminating null, as the kernel
// lays out a new process's stack; envp must be the array main received, not a later environ.
void note_secure_execution(char** envp);

// The mode noted by note_secure_execution; false until it is called.
bool secure_execution();

// The verbose trace line that says name is set but ignored because of secure execution.
void trace_ignored_variable(const char* name);

}  // namespace tarvin
