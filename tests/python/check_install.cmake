# pip installs the Python package the way its README says, offline, into a scratch virtual
# environment that sees Debian's setuptools: from a copy of the source tree (tools/python and
# the top-level CMakeLists.txt its version comes from), so the real tree gets no build files.
# The installed copy is then imported from an unrelated folder; it must be the installed one,
# carry the project's version in its metadata and as __version__, and speak.
# Variables: PYTHON, SOURCE_DIR, WORK, PHONEMIX_LIBRARY, KVHOST_LIBRARY, FIRMWARE, VERSION,
# PRELOAD (sanitizer runtimes for a sanitized build, else empty).
include(${CMAKE_CURRENT_LIST_DIR}/../checks.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/src/tools ${WORK}/elsewhere)
file(COPY ${SOURCE_DIR}/CMakeLists.txt DESTINATION ${WORK}/src)
file(COPY ${SOURCE_DIR}/tools/python DESTINATION ${WORK}/src/tools
     PATTERN __pycache__ EXCLUDE PATTERN build EXCLUDE PATTERN *.egg-info EXCLUDE)

run("creating the virtual environment" ${PYTHON} -m venv --system-site-packages ${WORK}/venv)
set(py ${WORK}/venv/bin/python)
run("pip install" ${CMAKE_COMMAND} -E env PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1
    ${py} -m pip install --no-build-isolation ${WORK}/src/tools/python)

set(check [=[
import os, sys
import phonemix, kvdevice
from importlib import metadata
venv = os.path.realpath(sys.argv[1])
for m in (phonemix, kvdevice):
    assert os.path.realpath(m.__file__).startswith(venv), m.__file__
assert metadata.version("kvdevice") == sys.argv[2], metadata.version("kvdevice")
assert phonemix.__version__ == kvdevice.__version__ == phonemix.library_version() == sys.argv[2]
with kvdevice.Device(rate=16000) as dev:
    audio = dev.say("yes")
assert len(audio) > 8000 and max(abs(v) for v in audio) > 0.05, len(audio)
print("installed", metadata.version("kvdevice"))
]=])
file(WRITE ${WORK}/check.py "${check}")
set(env PHONEMIX_LIBRARY=${PHONEMIX_LIBRARY} KVHOST_LIBRARY=${KVHOST_LIBRARY}
        KVDEVICE_FIRMWARE=${FIRMWARE} PYTHONDONTWRITEBYTECODE=1)
if(PRELOAD)
    list(APPEND env "LD_PRELOAD=${PRELOAD}" ASAN_OPTIONS=detect_leaks=0)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${py} ${WORK}/check.py ${WORK}/venv ${VERSION}
                WORKING_DIRECTORY ${WORK}/elsewhere RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the installed package failed (${rc}):\n${out}\n${err}")
endif()
message(STATUS "${out}")
file(REMOVE_RECURSE ${WORK})
