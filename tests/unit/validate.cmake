# The validator finds the faults of the faulty test modules, and passes the one without a fault.
if(TARGET tfvalidate)
  tf_add_test(validate_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/validate_test.cpp" LIBS tfvalidate)
  tfvalidate_realtime(validate_test)
  add_dependencies(validate_test tfvalidate_program ${TF_FAULTY_MODULES} frame_probe crashes_on_load)
  if(TF_SANITIZE)
    target_compile_definitions(validate_test PRIVATE TF_SANITIZED=1)
  endif()
  if(WIN32)
    target_compile_definitions(validate_test PRIVATE TF_VALIDATOR="Z:$<TARGET_FILE:tfvalidate_program>")
  else()
    target_compile_definitions(validate_test PRIVATE TF_VALIDATOR="$<TARGET_FILE:tfvalidate_program>")
  endif()
endif()

# The validator on every deliverable (and on the test modules of the frame): one test each, under every
# preset, so the sanitizer build runs them too.
if(TARGET tfvalidate_program)
  set(tf_validated ${TF_DELIVERABLES})
  foreach(name IN LISTS tf_validated ITEMS frame_probe legacy_probe panel_probe)
    if(NOT TARGET ${name})
      continue()
    endif()
    if(WIN32)
      set(library "Z:$<TARGET_FILE:${name}>")
    else()
      set(library "$<TARGET_FILE:${name}>")
    endif()
    add_test(NAME validate_${name} COMMAND tfvalidate_program "${library}" --seed 1)
    set_tests_properties(validate_${name} PROPERTIES TIMEOUT 1200 ENVIRONMENT "WINEDEBUG=-all")
    if(name IN_LIST tf_validated)
      tf_label_tests(module validate_${name})  # a deliverable
    else()
      tf_label_tests(unit validate_${name})  # a test module of the frame
    endif()
  endforeach()

  # A sweep of seeds per deliverable, chosen from the commit, all runs in parallel (native only: the
  # sanitizer build and Wine take many times as long for the same ground).
  if(NOT WIN32 AND NOT TF_SANITIZE)
    set(tf_swept "")
    foreach(name IN LISTS tf_validated)
      list(APPEND tf_swept "$<TARGET_FILE:${name}>")
    endforeach()
    add_test(NAME validate_seed_sweep
             COMMAND bash "${PROJECT_SOURCE_DIR}/tools/validate/sweep_seeds.sh" "$<TARGET_FILE:tfvalidate_program>"
                     "${PROJECT_SOURCE_DIR}" ${tf_swept})
    # It keeps every processor busy while it runs.
    cmake_host_system_information(RESULT tf_cores QUERY NUMBER_OF_LOGICAL_CORES)
    set_tests_properties(validate_seed_sweep PROPERTIES TIMEOUT 1800 PROCESSORS ${tf_cores} RUN_SERIAL FALSE)
  endif()

  # Both targets give the same output bits for the same seeded battery.
  if(NOT WIN32 AND NOT TF_SANITIZE)
    get_filename_component(tf_build_root "${CMAKE_BINARY_DIR}" DIRECTORY)
    set(tf_compared "")
    foreach(name IN LISTS tf_validated)
      list(APPEND tf_compared plugins/${name})
    endforeach()
    list(APPEND tf_compared test_fixtures/frame_probe test_fixtures/legacy_probe)
    if(TARGET panel_probe)
      list(APPEND tf_compared test_fixtures/panel_probe)
    endif()
    add_test(NAME validate_targets_agree
             COMMAND bash "${PROJECT_SOURCE_DIR}/tools/validate/compare_targets.sh" "$<TARGET_FILE:tfvalidate_program>"
                     "${CMAKE_BINARY_DIR}" "${tf_build_root}/win32" ${tf_compared})
    set_tests_properties(validate_targets_agree PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1800
                                                          ENVIRONMENT "WINEDEBUG=-all")
    tf_label_tests(module validate_targets_agree)
    set_property(TEST validate_targets_agree APPEND PROPERTY LABELS win32)
  endif()
endif()

# The fuzz targets' corpus and kept findings, replayed through the same checks in every build.
if(TARGET tfvalidate)
  tf_add_test(fuzz_replay_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/fuzz_replay_test.cpp" LIBS tfvalidate LAYER fuzz)
  target_include_directories(fuzz_replay_test PRIVATE "${PROJECT_SOURCE_DIR}/fuzz")
  add_dependencies(fuzz_replay_test frame_probe legacy_probe)
  if(WIN32)
    target_compile_definitions(fuzz_replay_test PRIVATE TF_SOURCE_DIR="Z:${PROJECT_SOURCE_DIR}")
  else()
    target_compile_definitions(fuzz_replay_test PRIVATE TF_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  endif()
  target_link_libraries(fuzz_replay_test PRIVATE modframe_2230)
endif()

# tfhost validate runs the same validator, children included.
if(TARGET tfhost_cli AND TARGET faulty_none)
  add_test(NAME tfhost_validate_passes_a_good_module
           COMMAND tfhost_cli validate "$<TARGET_FILE:faulty_none>" --group rates --group lifecycle)
  add_test(NAME tfhost_validate_finds_a_fault
           COMMAND tfhost_cli validate "$<TARGET_FILE:faulty_leaves_unwritten>" --group rates)
  set_tests_properties(tfhost_validate_finds_a_fault PROPERTIES
                       PASS_REGULAR_EXPRESSION "Out left index [0-9]+ of its call .*\\| faulty_leaves_unwritten \\| FAIL")
  tf_label_tests(tool tfhost_validate_passes_a_good_module tfhost_validate_finds_a_fault)
endif()

# A renamed copy of every deliverable validates with the same checksums as the original.
if(TARGET tfvalidate_program)
  tf_add_test(renamed_copy_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/renamed_copy_test.cpp" LIBS tfvalidate LAYER module)
  add_dependencies(renamed_copy_test tfvalidate_program ${TF_DELIVERABLES})
  if(WIN32)
    target_compile_definitions(renamed_copy_test PRIVATE TF_VALIDATOR="Z:$<TARGET_FILE:tfvalidate_program>"
                                                         TF_RENAMED_DIR="Z:${CMAKE_CURRENT_BINARY_DIR}/renamed")
  else()
    target_compile_definitions(renamed_copy_test PRIVATE TF_VALIDATOR="$<TARGET_FILE:tfvalidate_program>"
                                                         TF_RENAMED_DIR="${CMAKE_CURRENT_BINARY_DIR}/renamed")
  endif()
endif()
