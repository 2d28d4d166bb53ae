#pragma once

// What the service needs to know about its own process and the file system's
// naming.

#include <string>

namespace tav {

// The full, real path of the running program (links resolved), Windows-1252.
// Raises Error with the system's text when the system cannot tell.
std::string CaminhoExecutavel();

// The separator between folders in a path: "/" on POSIX, "\" on Windows.
char SeparadorPastas();

// True for every character the system takes as a folder separator ("/" on
// POSIX; "\" and "/" on Windows).
bool EhSeparadorPastas(char c);

// True when every user of the machine may read the file (POSIX: its "other"
// read bit). Windows: false, its permissions being lists this does not judge.
bool LegivelPorTodos(const std::string& caminho);

// Whether another process holds the instance lock of a service name right
// now, and its pid where the system tells. Changes nothing: the lock file is
// neither made nor locked (POSIX: the system's table of locks; Windows: the
// named mutex's existence).
struct DonoTrava {
    bool Ativo = false;
    long Pid = 0;  // 0: not known
};
DonoTrava ConsultaTrava(const std::string& nome, const std::string& arquivo);
// The account that should run the service's cycles in the given folder when
// this process runs as root and the folder belongs to another account: its
// owner when that is not root, else the account named as its group (the
// package's folder is root:tavsvc). Empty when the process is not root or the
// folder is root's own. Windows: always empty, an administrator's files
// taking the folder's permissions there.
std::string ContaDaPastaSeRoot(const std::string& pasta);

// Why this process may not write the given file or folder (POSIX: the
// system's text, as access(W_OK) with the effective ids answers); empty when
// it may, or when there is nothing by that name. Windows: always empty, its
// permissions being lists this does not judge.
std::string MotivoNaoGravavel(const std::string& caminho);

// Files and folders the process makes from now on are its owner's only
// (POSIX: umask 077, whatever the caller's), since logs and dumps hold
// personal data. Windows: nothing; a file takes its folder's permissions.
void RestringeArquivosNovos();

}  // namespace tav
