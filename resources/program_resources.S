/* The program's resources (descriptor and firmware archives), built into
   the executable as one bundle; platform/resources.h reads it. The same
   source assembles to ELF and to PE/COFF: the non-executable stack an ELF
   object must declare is asked of the assembler by the build, since its
   section note is not COFF syntax. */
	.section .rodata
	.balign 16
	.global kivo_program_resources
	.global kivo_program_resources_end
kivo_program_resources:
	.incbin KIVO_BUNDLE_PATH
kivo_program_resources_end:
	.byte 0
