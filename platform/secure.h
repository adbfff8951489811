// Secure-execution mode: the kernel starts a set-user-ID, set-group-ID or capability-carrying
// program with AT_SECURE set in its auxiliary vector, and such a process must not let the
// user who started it choose the files it loads or writes.
#pragma once

namespace tarvin {

// Whether an auxiliary vector (type and value pairs up to the AT_NULL type) carries a non-zero
// AT_SECURE value: {AT_SECURE, 1, AT_NULL, 0} => true; {AT_SECURE, 0, AT_NULL, 0} => false;
// {AT_NULL, 0, AT_SECURE, 1} => false (nothing after AT_NULL counts); no AT_SECURE => false.
bool auxv_is_secure(const unsigned long* auxv);

// The auxiliary vector behind envp, the array main received (not a later environ): past the
// environment's terminating null and every further null word. glibc's loader removes unsafe
// variables from a secure process's environment in place, shifting the rest down and leaving one
// more null word per variable it removed; the vector's first type is never AT_NULL (0).
// {"A=1", 0, 0, AT_PAGESZ, ...} => the word AT_PAGESZ.
const unsigned long* auxv_behind(char** envp);

// Takes the mode from the auxiliary vector behind envp, and counts the process as privileged as
// well when its real and effective user or group IDs differ (file capabilities show only in the
// vector).
void note_secure_execution(char** envp);

// The mode noted by note_secure_execution; false until it is called.
bool secure_execution();

// Whether a file owned by uid can only have been put there by someone the process trusts in
// secure execution: root, or the effective user when the privilege is that user's identity (a
// set-user-ID copy of a user other than the caller's). A set-group-ID or capability-carrying copy
// runs as its caller, whose own files it must not trust.
bool trusted_owner(unsigned uid);

}  // namespace tarvin
