# Number texts and format settings: standard library and C library only.
# (sources are listed by the number-text work)
