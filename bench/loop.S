// The counting plugin's calibration: a program without a C library that turns LOOPS times
// through a loop of two instructions and exits 0, so that its count is 1 + 2 * LOOPS + 3 on every
// architecture. The loop's block is entered LOOPS times, nearly all of them chained from itself,
// which is where a counter that missed chained entries would fall short.
// LOOPS must be loadable by one instruction everywhere: below 32,768 for POWER's li and a
// multiple of 4096 for RISC-V's lui.
#ifndef LOOPS
#define LOOPS 28672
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
#elif defined(__i386__)
_start:
	mov $LOOPS, %ecx
1:	dec %ecx
	jnz 1b
	mov $252, %eax  // exit_group
	xor %ebx, %ebx
	int $0x80
#elif defined(__powerpc64__)
	// ELFv2, whose entry point is the code itself rather than a descriptor of it.
	.abiversion 2
_start:
	li 3, LOOPS
1:	addic. 3, 3, -1
	bne 1b
	li 0, 234  // exit_group
	li 3, 0
	sc
#elif defined(__s390x__)
_start:
	llill %r2, LOOPS
1:	aghi %r2, -1
	jnz 1b
	lghi %r1, 248  // exit_group
	lghi %r2, 0
	svc 0
#elif defined(__riscv) && __riscv_xlen == 64
_start:
	lui a0, LOOPS >> 12
1:	addi a0, a0, -1
	bnez a0, 1b
	li a7, 94  // exit_group
	li a0, 0
	ecall
#else
#error "no calibration loop for this architecture"
#endif
	.section .note.GNU-stack, "", %progbits
