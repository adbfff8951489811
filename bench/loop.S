// The counting plugin's calibration: a program without a C library that turns LOOPS times
// through a loop of two instructions and exits 0, so that its count is 1 + 2 * LOOPS + 3 on every
// architecture. The loop's block is entered LOOPS times, nearly all of them chained from itself,
// which is where a counter that missed chained entries would fall short.
#ifndef LOOPS
#define LOOPS 50000
#endif

	.text
	.globl _start
#if defined(__x86_64__)
_start:
	mov $LOOPS, %ecx
1:	dec %ecx
	jnz 1b
	mov $231, %eax  // exit_group
	xor %edi, %edi
	syscall
#elif defined(__aarch64__)
_start:
	mov x0, #LOOPS
1:	subs x0, x0, #1
	b.ne 1b
	mov x8, #94  // exit_group
	mov x0, #0
	svc #0
#elif defined(__arm__)
	// Thumb-2, as the templates are compiled.
	.syntax unified
	.thumb
	.thumb_func
_start:
	movw r0, #LOOPS
1:	subs r0, r0, #1
	bne 1b
	movs r7, #248  // exit_group
	movs r0, #0
	svc #0
#else
#error "no calibration loop for this architecture"
#endif
	.section .note.GNU-stack, "", %progbits
