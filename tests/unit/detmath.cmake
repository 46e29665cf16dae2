# Deterministic maths (modframe/detmath.h), header only.
tf_add_test(detmath_test SOURCES detmath_test.cpp LIBS modframe_abi)
# The per-sample tangent and its float-rounding test (modframe/fast_tan.h), header only.
tf_add_test(fast_tan_test SOURCES fast_tan_test.cpp LIBS modframe_abi)
