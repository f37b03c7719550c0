// The gpg in use and its home. With no Executable stored (or the empty text
// stored), the gpg that is installed is the one in use: the folder that the
// registry value "Install Directory" of HKLM\Software\GnuPG names, with
// bin\gpg.exe (gpg 2.x); the one of HKLM\Software\GNU\GnuPG, with gpg.exe
// (gpg 1.4); GnuPG\bin\gpg.exe, then GNU\GnuPG\gpg.exe below each program
// folder; gpg on the PATH. With no HomeDirectory stored, the home that the
// gpg in use names on the "Home: " line of its --version output. Either is
// logged, serves the run and is never stored by itself.
#pragma once

namespace pellomar {

// With no Executable stored (or the empty text), puts the gpg installed in
// use, logged; a stored one stays. Reads a few registry values and tests a
// few file names: nothing is run.
void findExecutableIfNoneStored();

// Asks the gpg in use its version, in the one --version run: the templates
// not stored follow it, and so does a home not stored. A gpg that is not
// there has no version: the gpg 1.4 templates and no home.
void checkGpgInUse();

// The keys page's Apply: stores the Executable and HomeDirectory its fields
// hold and puts them in use. A field that still holds the value the plugin
// found stores the empty text, so that the value stays found (a later
// install or upgrade is found again); an emptied Executable has the plugin
// look again. An Executable in use other than before gets the version check
// again: the templates not stored, and a home not stored, follow the gpg now
// named.
void applyGpgPaths(const char* executable, const char* home);

} // namespace pellomar
