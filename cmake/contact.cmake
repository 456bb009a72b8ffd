# SPDX-License-Identifier: MIT
# Who makes Ombrix and where to reach them: the one place that the banner
# (app/driver.h, through the build), the man pages, the Debian package's
# Homepage field and copyright file, the .exe's version resource and
# SECURITY.md (written by hand; tests/documents_test.cpp checks it against
# this file) take them from.
#
# There is no web site, mailing list, issue tracker or e-mail address yet.
# An address is set here only once it works; until then each text says
# there is none, and never names one that does not exist.
set(OMBRIX_AUTHORS "the Ombrix developers")
# The project's web address, as https://...
set(OMBRIX_HOMEPAGE "")
# Where to report a problem, a security problem included: an e-mail
# address or the address of an issue tracker.
set(OMBRIX_CONTACT "")

# The banner's words after its version and date: who wrote it and where to
# look.
if(OMBRIX_HOMEPAGE STREQUAL "")
  set(OMBRIX_BANNER_CREDIT "by ${OMBRIX_AUTHORS} - no web site yet, see the README")
else()
  set(OMBRIX_BANNER_CREDIT "by ${OMBRIX_AUTHORS} - ${OMBRIX_HOMEPAGE}, see the README")
endif()
