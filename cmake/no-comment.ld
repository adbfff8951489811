/* Read by ld beside its default script (INSERT): drops the compilers' version notes (.comment)
   that every object, start file and static library brings along, which an installed program has
   no use for and which Debian's lintian reports. */
SECTIONS
{
  /DISCARD/ : { *(.comment) }
}
INSERT AFTER .bss;
