/* The program's resources (descriptor and firmware archives), built into
   the executable as one bundle; platform/resources.h reads it. */
	.section .rodata
	.balign 16
	.global kivo_program_resources
	.global kivo_program_resources_end
kivo_program_resources:
	.incbin KIVO_BUNDLE_PATH
kivo_program_resources_end:
	.byte 0
	.section .note.GNU-stack,"",@progbits
