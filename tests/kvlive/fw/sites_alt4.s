; The identity sites with site 4 in its second form.
	.equ SITE4_SECOND_FORM, 1
	.include "sites.s"
