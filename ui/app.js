'use strict';
// The launcher's page script: one classic script, no modules, no network.
// Sections, in order: bridge, texts, helpers, views, state, renderers, flows,
// events, sign-in, content, dialogs, wiring, start-up.

// ================================ bridge ==================================
// The window shell defines window.__SK__ before this script runs. Everything
// below reaches it only through `call`, `send` and `listen`.

function errText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

// Sends a command; resolves with its answer, rejects with the error text.
function call(cmd, args) {
  try {
    const sk = window.__SK__;
    if (!sk || typeof sk.invoke !== 'function') return Promise.reject('bridge unavailable');
    return Promise.resolve(sk.invoke(cmd, args === undefined ? {} : args)).catch((e) => {
      throw errText(e);
    });
  } catch (e) {
    return Promise.reject(errText(e));
  }
}

// Sends a command without waiting for it; its failure is of no interest.
function send(cmd, args) {
  call(cmd, args).catch(() => {});
}

// Registers a handler for an event of the shell.
function listen(name, fn) {
  const sk = window.__SK__;
  if (sk && typeof sk.listen === 'function') sk.listen(name, fn);
}

// ================================= texts ==================================
// Every text the page shows, one table per language, the same keys in the
// same order and the same {placeholders} in each.

const TEXTS = {
  "pt-BR": {
    login_pw: "Entrar",
    email_ph: "E-mail",
    password_ph: "Senha",
    fill_fields: "Digite o e-mail e a senha.",
    login_site: "Entrar pelo site",
    login_or: "ou",
    site_lead: "Entre com a sua conta pelo navegador.",
    no_account: "Criar conta",
    forgot: "Esqueci a senha",
    confirm_browser: "Confirme no navegador. O código tem que ser igual a este:",
    pair_hint: "Se o navegador não voltar sozinho, cole aqui o código que o site mostrar:",
    code_ph: "Código do site",
    reopen: "Abrir o navegador de novo",
    cancel_login: "Cancelar",
    waiting_browser: "Esperando a autorização no navegador...",
    play: "Jogar",
    install: "Instalar",
    update: "Atualizar",
    running: "Jogando",
    check_repair: "Verificar e reparar",
    settings: "Configurações",
    notices: "Novidades",
    nav_home: "Início",
    nav_repair: "Reparar",
    nav_support: "Suporte",
    nav_news: "Novidades",
    menu_check: "Procurar atualização",
    menu_update: "Atualizar agora",
    menu_folder: "Abrir pasta do jogo",
    more_options: "Mais opções",
    game_version: "Versão do jogo:",
    latest_version: "Última versão:",
    size: "Tamanho:",
    dev_tag: "dev",
    server_online: "Servidor Online",
    server_offline: "Servidor Offline",
    server_unknown: "Servidor não verificado",
    st_ok: "Jogo atualizado!",
    st_ready: "Pronto para jogar.",
    st_update: "Atualização disponível",
    st_not_installed: "Jogo não instalado",
    st_install_hint: "Clique em INSTALAR para baixar a versão",
    st_none: "Nenhuma versão publicada",
    st_blocked: "Versão bloqueada",
    st_running: "Jogo aberto",
    st_error: "Algo deu errado",
    st_wait: "Aguarde...",
    st_info: "Aviso",
    st_unknown: "Versão não verificada",
    st_server: "Consultando o servidor.",
    st_launcher: "Atualizando o launcher",
    st_update_first: "Atualização encontrada",
    no_notices: "Nenhuma novidade por enquanto.",
    logout: "Sair da conta",
    cancel: "Cancelar",
    keep_logged: "Manter conectado",
    minimize: "Minimizar",
    close: "Fechar",
    version: "Versão",
    launcher_version: "Versão do launcher",
    link_site: "Site oficial",
    link_videos: "Vídeos",
    link_community: "Comunidade",
    tab_general: "Geral",
    tab_download: "Download",
    tab_account: "Conta",
    my_account: "Minha conta",
    save: "Salvar",
    set_install: "Pasta do jogo",
    set_limit: "Limite de download (KB/s, 0 = sem limite)",
    set_parallel: "Downloads ao mesmo tempo (1 a 8)",
    set_scale: "Tamanho da janela",
    keep_hint: "Desligado por padrão. Ligado, a sessão fica guardada no chaveiro do ambiente de trabalho (a senha nunca é guardada).",
    logging_in: "Entrando...",
    starting: "Abrindo o jogo...",
    waiting_game: "Jogo aberto: entregando o código de abertura...",
    game_open: "O jogo está aberto.",
    dmg_title: "Arquivos do jogo danificados",
    dmg_text: "O jogo fechou porque encontrou arquivos alterados ou danificados. Verifique e repare a instalação para baixar de novo só o que estiver errado.",
    details: "Detalhes",
    play_anyway: "Jogar mesmo assim",
    go_on: "Continuar",
    set_dx11: "Modo compatibilidade (DirectX 11)",
    dx11_hint: "Desligado: o launcher escolhe sozinho (DirectX 11 em placas sem DirectX 12 completo e em placas integradas). Ligado: o jogo sempre abre em DirectX 11.",
    dx11_note: "O jogo foi aberto em modo de compatibilidade DirectX 11.",
    diag_init_title: "O jogo fechou ao iniciar",
    diag_init_text: "O jogo fechou durante a inicialização — se apareceu uma mensagem sobre placa de vídeo/DirectX, atualize o driver de vídeo; se você fechou a janela, aguarde o primeiro carregamento (pode levar até 2 minutos).",
    diag_gpu_title: "Placa de vídeo não compatível",
    diag_gpu_text: "Sua placa de vídeo ({gpu}) não é compatível: o jogo precisa de uma placa com DirectX 11 (feature level 11_0, Shader Model 5).",
    diag_gpu_none: "Nenhuma placa de vídeo compatível foi encontrada (o driver de vídeo pode não estar instalado): o jogo precisa de uma placa com DirectX 11 (feature level 11_0, Shader Model 5).",
    diag_driver_title: "Problema na placa de vídeo",
    diag_driver_text: "O jogo fechou ao iniciar a placa de vídeo{gpu}. Se apareceu uma mensagem sobre placa de vídeo/DirectX, atualize o driver de vídeo e tente de novo.",
    close_warn_title: "O jogo ainda está abrindo",
    close_warn_text: "O launcher entrega o código de abertura ao jogo assim que ele termina de carregar. Se você fechar o launcher agora, o jogo vai parar em \"Abra o jogo pelo launcher\" e vai ser preciso abrir de novo.\n\nDeixe o launcher na bandeja (perto do relógio no painel da área de trabalho). Depois que o jogo abrir, ele vai para lá sozinho.",
    to_tray: "Ir para a bandeja",
    close_anyway: "Fechar mesmo assim",
    tray_show: "Abrir launcher",
    tray_quit: "Sair",
    diag_pipe_title: "O jogo não falou com o launcher",
    diag_pipe_text: "O jogo não conseguiu abrir o canal local do launcher. Verifique se o antivírus não bloqueou o jogo e tente de novo.",
    diag_damaged_text: "O jogo fechou com erro logo ao abrir (código {code}). Alguns arquivos podem estar danificados: verifique e repare a instalação.",
    diag_repeat: "O jogo não abriu {n} vezes seguidas. Verificar e reparar a instalação pode resolver.",
    gpu_req: "Requisitos mínimos (provisórios: o jogo ainda está em testes e eles podem mudar): Windows 10 64-bit · processador de 4 núcleos · 8 GB de RAM · placa de vídeo DirectX 11 com 2 GB.",
    gpu_low_title: "Pouca memória de vídeo",
    gpu_low_text: "Sua placa de vídeo ({gpu}) tem {vram} de memória de vídeo; o recomendado são 2 GB. O jogo pode ficar lento ou fechar.",
    vc_title: "Falta um componente do Windows",
    vc_title_old: "Componente do Windows desatualizado",
    vc_missing: "Falta um componente do Windows: Microsoft Visual C++ 2015-2022 (x64). Sem ele o jogo fecha ao abrir.",
    vc_outdated: "O Microsoft Visual C++ 2015-2022 (x64) deste computador é antigo: versão {found} instalada, o jogo precisa da {need} ou mais nova. Com ele o jogo pode fechar ao abrir.",
    vc_hint: "\"Instalar agora\" baixa o instalador oficial da Microsoft (conferido pela assinatura digital) e o Windows pede permissão de administrador.",
    vc_exit: "O jogo fechou ao abrir (código {code}).",
    vc_install: "Instalar agora",
    vc_open_page: "Abrir página oficial",
    vc_name: "Microsoft Visual C++",
    vc_files: "Arquivos faltando",
    vc_downloading: "Baixando o Microsoft Visual C++ 2015-2022 (x64)...",
    vc_verifying: "Conferindo a assinatura da Microsoft...",
    vc_installing: "Instalando: confirme a permissão do Windows e aguarde o instalador...",
    vc_checking: "Conferindo a instalação...",
    vc_done: "Microsoft Visual C++ instalado.",
    vc_done_play: "Microsoft Visual C++ instalado: clique em JOGAR.",
    vc_restart_title: "Reinicie o computador",
    vc_restart: "O Microsoft Visual C++ foi instalado, mas o Windows precisa reiniciar para terminar. Reinicie o computador antes de jogar.",
    vc_fail_title: "Não foi possível instalar",
    vc_fail: "O Microsoft Visual C++ não foi instalado: {reason} Você pode baixar e instalar pela página oficial da Microsoft.",
    vc_declined: "a permissão de administrador foi recusada.",
    vc_bad_sig: "o arquivo baixado não tem a assinatura da Microsoft e não foi aberto.",
    vc_dl_fail: "o download falhou.",
    vc_still: "o instalador terminou, mas o componente continua faltando ou antigo.",
    vc_busy: "outra instalação do Windows está em andamento; espere ela terminar.",
    vc_other: "o instalador terminou com erro.",
    d_stage: "Última etapa",
    d_gpu: "Vídeo",
    d_code: "Código de saída",
    d_time: "Tempo aberto",
    d_handoff: "Código de abertura entregue",
    d_fail: "Falhas seguidas",
    d_none: "(nenhuma)",
    yes: "sim",
    no: "não",
    game_closed: "O jogo foi fechado.",
    verifying: "Verificando",
    downloading: "Baixando",
    swapping: "Trocando arquivos",
    done: "Pronto",
    up_to_date: "Jogo atualizado",
    none_published: "Nenhuma build publicada no servidor.",
    update_done: "Atualização concluída",
    repair_done: "Verificação concluída",
    files_fixed: "arquivo(s) baixado(s)",
    all_ok: "todos os arquivos conferem",
    dev_target: "alvo de desenvolvimento",
    below_min: "Esta versão do jogo é antiga demais para o servidor. Atualize para continuar.",
    checking: "Verificando atualização...",
    self_updating: "Atualizando o launcher para a versão",
    self_restart: "ele reinicia sozinho em seguida.",
    self_failed: "Não foi possível atualizar o launcher",
    update_then_play: "Baixando antes de abrir o jogo.",
    copyright: "© {brand}. Todos os direitos reservados.",
    server: "Servidor",
    saved: "Configurações salvas.",
    inst_title: "Instalar Skelmont",
    chg_title: "Alterar pasta do jogo",
    inst_lead: "Escolha a pasta onde o Skelmont vai ser instalado.",
    chg_lead: "Escolha a pasta onde o jogo vai ficar.",
    chg_lead_move: "O jogo está em",
    chg_lead_move2: "Escolha a nova pasta: os arquivos vão ser movidos para ela.",
    inst_folder: "Pasta",
    browse: "Procurar...",
    change: "Alterar",
    inst_final: "O jogo vai ficar em:",
    inst_need: "Espaço necessário",
    inst_free: "Livre em",
    inst_free_any: "Espaço livre",
    inst_game: "Jogo",
    inst_download: "Download",
    inst_checking: "Conferindo a pasta...",
    inst_ok: "Pasta pronta para receber o jogo.",
    inst_found: "Instalação encontrada (versão {v}) — vamos verificar e baixar só o que faltar.",
    inst_found_ok: "Instalação encontrada (versão {v}): nada a baixar.",
    inst_appended: "O jogo fica numa subpasta própria (\"Skelmont\") dentro da pasta escolhida.",
    move_pick: "Escolha a nova pasta do jogo.",
    move_found: "Essa pasta já tem o jogo (versão {v}). Clique em \"Usar pasta existente\" para passar a usá-la — nada é movido.",
    move_same_vol: "Mesma unidade: mover é instantâneo, nada é copiado.",
    move_copy: "Outra unidade: os arquivos ({size}) são copiados e a pasta antiga só é apagada depois da cópia completa.",
    move_need: "Espaço necessário na nova pasta",
    move_files: "Mover arquivos",
    use_existing: "Usar pasta existente",
    change_busy: "Feche o jogo e espere a operação em andamento terminar antes de trocar a pasta.",
    moving_title: "Movendo o jogo",
    moving_lead: "Movendo o jogo para",
    move_hint: "Não feche o launcher. Se cancelar, nada muda: o jogo continua na pasta antiga.",
    mv_movendo: "Movendo",
    mv_copiando: "Copiando",
    mv_limpando: "Apagando a pasta antiga",
    mv_pronto: "Pronto",
    move_done: "Jogo movido para",
    move_left: "A pasta antiga não pôde ser apagada; apague-a você mesmo:",
    move_cancelled: "Cancelado: o jogo continua na pasta antiga.",
    folder_saved: "Pasta do jogo salva:",
    ie_empty: "Escolha a pasta onde o jogo vai ficar.",
    ie_not_local: "Informe o caminho completo de uma pasta num disco deste computador (ex.: D:\\Jogos).",
    ie_invalid: "O caminho tem um nome de pasta inválido.",
    ie_too_long: "Caminho comprido demais. Escolha uma pasta mais perto da raiz do disco.",
    ie_system_dir: "O Windows só deixa administradores gravarem nessa pasta (Windows / Arquivos de Programas). Escolha outra, por exemplo D:\\Jogos.",
    ie_inside_install: "Essa pasta fica dentro de uma instalação do jogo. Escolha a pasta da instalação, ou outra pasta.",
    ie_not_writable: "Não foi possível gravar nessa pasta. Escolha outra.",
    ie_no_space: "Espaço insuficiente: precisa de {need} e há {free} livres em {vol}. Libere espaço ou escolha outra unidade.",
    ie_same: "O jogo já está nessa pasta.",
    ie_nested: "A pasta nova não pode ficar dentro da pasta atual do jogo (nem o contrário).",
  },
  "en": {
    login_pw: "Sign in",
    email_ph: "E-mail",
    password_ph: "Password",
    fill_fields: "Type your e-mail and password.",
    login_site: "Sign in on the website",
    login_or: "or",
    site_lead: "Sign in with your account in the browser.",
    no_account: "Create account",
    forgot: "Forgot password",
    confirm_browser: "Confirm in the browser. The code must match this one:",
    pair_hint: "If the browser does not come back by itself, paste the code shown on the website:",
    code_ph: "Code from the website",
    reopen: "Open the browser again",
    cancel_login: "Cancel",
    waiting_browser: "Waiting for the authorization in the browser...",
    play: "Play",
    install: "Install",
    update: "Update",
    running: "Running",
    check_repair: "Check and repair",
    settings: "Settings",
    notices: "News",
    nav_home: "Home",
    nav_repair: "Repair",
    nav_support: "Support",
    nav_news: "News",
    menu_check: "Check for updates",
    menu_update: "Update now",
    menu_folder: "Open game folder",
    more_options: "More options",
    game_version: "Game version:",
    latest_version: "Latest version:",
    size: "Size:",
    dev_tag: "dev",
    server_online: "Server Online",
    server_offline: "Server Offline",
    server_unknown: "Server not checked",
    st_ok: "Game is up to date!",
    st_ready: "Ready to play.",
    st_update: "Update available",
    st_not_installed: "Game not installed",
    st_install_hint: "Click INSTALL to download version",
    st_none: "No version published",
    st_blocked: "Version blocked",
    st_running: "Game running",
    st_error: "Something went wrong",
    st_wait: "Please wait...",
    st_info: "Notice",
    st_unknown: "Version not checked",
    st_server: "Asking the server.",
    st_launcher: "Updating the launcher",
    st_update_first: "Update found",
    no_notices: "No news for now.",
    logout: "Sign out",
    cancel: "Cancel",
    keep_logged: "Keep me signed in",
    minimize: "Minimize",
    close: "Close",
    version: "Version",
    launcher_version: "Launcher version",
    link_site: "Official website",
    link_videos: "Videos",
    link_community: "Community",
    tab_general: "General",
    tab_download: "Download",
    tab_account: "Account",
    my_account: "My account",
    save: "Save",
    set_install: "Game folder",
    set_limit: "Download limit (KB/s, 0 = unlimited)",
    set_parallel: "Simultaneous downloads (1 to 8)",
    set_scale: "Window size",
    keep_hint: "Off by default. When on, the session is kept in the desktop keyring (the password is never stored).",
    logging_in: "Signing in...",
    starting: "Starting the game...",
    waiting_game: "Game started: delivering the launch code...",
    game_open: "The game is open.",
    dmg_title: "Game files damaged",
    dmg_text: "The game closed because it found modified or damaged files. Check and repair the installation to download again only what is wrong.",
    details: "Details",
    play_anyway: "Play anyway",
    go_on: "Continue",
    set_dx11: "Compatibility mode (DirectX 11)",
    dx11_hint: "Off: the launcher decides (DirectX 11 on cards without full DirectX 12 and on integrated graphics). On: the game always starts in DirectX 11.",
    dx11_note: "The game was started in DirectX 11 compatibility mode.",
    diag_init_title: "The game closed while starting",
    diag_init_text: "The game closed during startup — if a message about the graphics card/DirectX appeared, update your graphics driver; if you closed the window, wait for the first load (it can take up to 2 minutes).",
    diag_gpu_title: "Graphics card not supported",
    diag_gpu_text: "Your graphics card ({gpu}) is not supported: the game needs a DirectX 11 card (feature level 11_0, Shader Model 5).",
    diag_gpu_none: "No supported graphics card was found (the graphics driver may not be installed): the game needs a DirectX 11 card (feature level 11_0, Shader Model 5).",
    diag_driver_title: "Graphics card problem",
    diag_driver_text: "The game closed while starting the graphics card{gpu}. If a message about the graphics card/DirectX appeared, update your graphics driver and try again.",
    close_warn_title: "The game is still starting",
    close_warn_text: "The launcher hands the game its start code as soon as the game finishes loading. If you close the launcher now, the game will stop at \"Open the game from the launcher\" and you will have to start it again.\n\nKeep the launcher in the tray (next to the clock on the desktop's panel). Once the game is open, it goes there by itself.",
    to_tray: "Send to tray",
    close_anyway: "Close anyway",
    tray_show: "Open launcher",
    tray_quit: "Quit",
    diag_pipe_title: "The game could not talk to the launcher",
    diag_pipe_text: "The game could not open the launcher's local channel. Check that your antivirus did not block the game and try again.",
    diag_damaged_text: "The game closed with an error right after starting (code {code}). Some files may be damaged: check and repair the installation.",
    diag_repeat: "The game failed to start {n} times in a row. Checking and repairing the installation may fix it.",
    gpu_req: "Minimum requirements (provisional: the game is still in testing and they may change): Windows 10 64-bit · 4-core processor · 8 GB of RAM · DirectX 11 graphics card with 2 GB.",
    gpu_low_title: "Low video memory",
    gpu_low_text: "Your graphics card ({gpu}) has {vram} of video memory; 2 GB is recommended. The game may run slowly or close.",
    vc_title: "A Windows component is missing",
    vc_title_old: "Windows component out of date",
    vc_missing: "A Windows component is missing: Microsoft Visual C++ 2015-2022 (x64). Without it the game closes right after starting.",
    vc_outdated: "This computer's Microsoft Visual C++ 2015-2022 (x64) is too old: version {found} is installed, the game needs {need} or newer. With it the game may close right after starting.",
    vc_hint: "\"Install now\" downloads the official Microsoft installer (checked by its digital signature) and Windows asks for administrator permission.",
    vc_exit: "The game closed right after starting (code {code}).",
    vc_install: "Install now",
    vc_open_page: "Open official page",
    vc_name: "Microsoft Visual C++",
    vc_files: "Missing files",
    vc_downloading: "Downloading Microsoft Visual C++ 2015-2022 (x64)...",
    vc_verifying: "Checking the Microsoft signature...",
    vc_installing: "Installing: confirm the Windows permission prompt and wait for the installer...",
    vc_checking: "Checking the installation...",
    vc_done: "Microsoft Visual C++ installed.",
    vc_done_play: "Microsoft Visual C++ installed: click PLAY.",
    vc_restart_title: "Restart your computer",
    vc_restart: "Microsoft Visual C++ was installed, but Windows needs a restart to finish. Restart your computer before playing.",
    vc_fail_title: "Could not install",
    vc_fail: "Microsoft Visual C++ was not installed: {reason} You can download and install it from the official Microsoft page.",
    vc_declined: "administrator permission was declined.",
    vc_bad_sig: "the downloaded file is not signed by Microsoft and was not opened.",
    vc_dl_fail: "the download failed.",
    vc_still: "the installer finished, but the component is still missing or old.",
    vc_busy: "another Windows installation is in progress; wait for it to finish.",
    vc_other: "the installer finished with an error.",
    d_stage: "Last stage",
    d_gpu: "Graphics",
    d_code: "Exit code",
    d_time: "Time open",
    d_handoff: "Launch code delivered",
    d_fail: "Failures in a row",
    d_none: "(none)",
    yes: "yes",
    no: "no",
    game_closed: "The game was closed.",
    verifying: "Checking",
    downloading: "Downloading",
    swapping: "Replacing files",
    done: "Done",
    up_to_date: "Game is up to date",
    none_published: "No build published on the server.",
    update_done: "Update finished",
    repair_done: "Check finished",
    files_fixed: "file(s) downloaded",
    all_ok: "all files match",
    dev_target: "development target",
    below_min: "This game version is too old for the server. Update to continue.",
    checking: "Checking for updates...",
    self_updating: "Updating the launcher to version",
    self_restart: "it restarts by itself right after.",
    self_failed: "Could not update the launcher",
    update_then_play: "Downloading it before starting the game.",
    copyright: "© {brand}. All rights reserved.",
    server: "Server",
    saved: "Settings saved.",
    inst_title: "Install Skelmont",
    chg_title: "Change game folder",
    inst_lead: "Choose the folder where Skelmont will be installed.",
    chg_lead: "Choose the folder where the game will live.",
    chg_lead_move: "The game is in",
    chg_lead_move2: "Choose the new folder: the files will be moved there.",
    inst_folder: "Folder",
    browse: "Browse...",
    change: "Change",
    inst_final: "The game will be in:",
    inst_need: "Space needed",
    inst_free: "Free on",
    inst_free_any: "Free space",
    inst_game: "Game",
    inst_download: "Download",
    inst_checking: "Checking the folder...",
    inst_ok: "Folder ready to receive the game.",
    inst_found: "Installation found (version {v}) — we will check it and download only what is missing.",
    inst_found_ok: "Installation found (version {v}): nothing to download.",
    inst_appended: "The game goes in its own subfolder (\"Skelmont\") inside the chosen folder.",
    move_pick: "Choose the new game folder.",
    move_found: "This folder already has the game (version {v}). Click \"Use existing folder\" to start using it — nothing is moved.",
    move_same_vol: "Same drive: moving is instant, nothing is copied.",
    move_copy: "Another drive: the files ({size}) are copied and the old folder is only deleted after the copy is complete.",
    move_need: "Space needed in the new folder",
    move_files: "Move files",
    use_existing: "Use existing folder",
    change_busy: "Close the game and wait for the running operation to finish before changing the folder.",
    moving_title: "Moving the game",
    moving_lead: "Moving the game to",
    move_hint: "Do not close the launcher. If you cancel, nothing changes: the game stays in the old folder.",
    mv_movendo: "Moving",
    mv_copiando: "Copying",
    mv_limpando: "Deleting the old folder",
    mv_pronto: "Done",
    move_done: "Game moved to",
    move_left: "The old folder could not be deleted; delete it yourself:",
    move_cancelled: "Cancelled: the game stays in the old folder.",
    folder_saved: "Game folder saved:",
    ie_empty: "Choose the folder where the game will live.",
    ie_not_local: "Type the full path of a folder on a disk of this computer (e.g. D:\\Games).",
    ie_invalid: "The path has an invalid folder name.",
    ie_too_long: "The path is too long. Choose a folder closer to the root of the disk.",
    ie_system_dir: "Windows only lets administrators write in this folder (Windows / Program Files). Choose another one, e.g. D:\\Games.",
    ie_inside_install: "This folder is inside a game installation. Choose the installation folder itself, or another folder.",
    ie_not_writable: "Could not write in this folder. Choose another one.",
    ie_no_space: "Not enough space: it needs {need} and there are {free} free on {vol}. Free up space or choose another drive.",
    ie_same: "The game is already in this folder.",
    ie_nested: "The new folder cannot be inside the current game folder (or the other way around).",
  },
  "es": {
    login_pw: "Entrar",
    email_ph: "Correo electrónico",
    password_ph: "Contraseña",
    fill_fields: "Escribe tu correo y tu contraseña.",
    login_site: "Entrar por el sitio web",
    login_or: "o",
    site_lead: "Inicia sesión con tu cuenta en el navegador.",
    no_account: "Crear cuenta",
    forgot: "Olvidé la contraseña",
    confirm_browser: "Confirma en el navegador. El código debe coincidir con este:",
    pair_hint: "Si el navegador no vuelve solo, pega aquí el código que muestra el sitio web:",
    code_ph: "Código del sitio",
    reopen: "Abrir el navegador de nuevo",
    cancel_login: "Cancelar",
    waiting_browser: "Esperando la autorización en el navegador...",
    play: "Jugar",
    install: "Instalar",
    update: "Actualizar",
    running: "Jugando",
    check_repair: "Verificar y reparar",
    settings: "Configuración",
    notices: "Novedades",
    nav_home: "Inicio",
    nav_repair: "Reparar",
    nav_support: "Soporte",
    nav_news: "Novedades",
    menu_check: "Buscar actualizaciones",
    menu_update: "Actualizar ahora",
    menu_folder: "Abrir carpeta del juego",
    more_options: "Más opciones",
    game_version: "Versión del juego:",
    latest_version: "Última versión:",
    size: "Tamaño:",
    dev_tag: "dev",
    server_online: "Servidor en línea",
    server_offline: "Servidor fuera de línea",
    server_unknown: "Servidor no verificado",
    st_ok: "¡Juego actualizado!",
    st_ready: "Listo para jugar.",
    st_update: "Actualización disponible",
    st_not_installed: "Juego no instalado",
    st_install_hint: "Haz clic en INSTALAR para descargar la versión",
    st_none: "Ninguna versión publicada",
    st_blocked: "Versión bloqueada",
    st_running: "Juego abierto",
    st_error: "Algo salió mal",
    st_wait: "Espera...",
    st_info: "Aviso",
    st_unknown: "Versión no verificada",
    st_server: "Consultando el servidor.",
    st_launcher: "Actualizando el launcher",
    st_update_first: "Actualización encontrada",
    no_notices: "No hay novedades por ahora.",
    logout: "Cerrar sesión",
    cancel: "Cancelar",
    keep_logged: "Mantener la sesión iniciada",
    minimize: "Minimizar",
    close: "Cerrar",
    version: "Versión",
    launcher_version: "Versión del launcher",
    link_site: "Sitio oficial",
    link_videos: "Vídeos",
    link_community: "Comunidad",
    tab_general: "General",
    tab_download: "Descarga",
    tab_account: "Cuenta",
    my_account: "Mi cuenta",
    save: "Guardar",
    set_install: "Carpeta del juego",
    set_limit: "Límite de descarga (KB/s, 0 = sin límite)",
    set_parallel: "Descargas simultáneas (1 a 8)",
    set_scale: "Tamaño de la ventana",
    keep_hint: "Desactivado por defecto. Activado, la sesión se guarda en el llavero del escritorio (la contraseña nunca se guarda).",
    logging_in: "Entrando...",
    starting: "Iniciando el juego...",
    waiting_game: "Juego iniciado: entregando el código de inicio...",
    game_open: "El juego está abierto.",
    dmg_title: "Archivos del juego dañados",
    dmg_text: "El juego se cerró porque encontró archivos modificados o dañados. Verifica y repara la instalación para descargar de nuevo solo lo que esté mal.",
    details: "Detalles",
    play_anyway: "Jugar de todos modos",
    go_on: "Continuar",
    set_dx11: "Modo de compatibilidad (DirectX 11)",
    dx11_hint: "Desactivado: el launcher decide (DirectX 11 en tarjetas sin DirectX 12 completo y en gráficos integrados). Activado: el juego siempre se inicia en DirectX 11.",
    dx11_note: "El juego se inició en modo de compatibilidad DirectX 11.",
    diag_init_title: "El juego se cerró al iniciarse",
    diag_init_text: "El juego se cerró durante el inicio — si apareció un mensaje sobre la tarjeta gráfica/DirectX, actualiza el controlador gráfico; si cerraste la ventana, espera la primera carga (puede tardar hasta 2 minutos).",
    diag_gpu_title: "Tarjeta gráfica no compatible",
    diag_gpu_text: "Tu tarjeta gráfica ({gpu}) no es compatible: el juego necesita una tarjeta DirectX 11 (feature level 11_0, Shader Model 5).",
    diag_gpu_none: "No se encontró ninguna tarjeta gráfica compatible (puede que el controlador gráfico no esté instalado): el juego necesita una tarjeta DirectX 11 (feature level 11_0, Shader Model 5).",
    diag_driver_title: "Problema con la tarjeta gráfica",
    diag_driver_text: "El juego se cerró al iniciar la tarjeta gráfica{gpu}. Si apareció un mensaje sobre la tarjeta gráfica/DirectX, actualiza el controlador gráfico y vuelve a intentarlo.",
    close_warn_title: "El juego todavía se está abriendo",
    close_warn_text: "El launcher entrega al juego su código de inicio en cuanto termina de cargar. Si cierras el launcher ahora, el juego se detendrá en \"Abre el juego desde el launcher\" y tendrás que iniciarlo de nuevo.\n\nDeja el launcher en la bandeja (junto al reloj del panel del escritorio). Cuando el juego se abra, irá allí solo.",
    to_tray: "Enviar a la bandeja",
    close_anyway: "Cerrar de todos modos",
    tray_show: "Abrir launcher",
    tray_quit: "Salir",
    diag_pipe_title: "El juego no pudo comunicarse con el launcher",
    diag_pipe_text: "El juego no pudo abrir el canal local del launcher. Comprueba que tu antivirus no haya bloqueado el juego y vuelve a intentarlo.",
    diag_damaged_text: "El juego se cerró con un error justo después de iniciarse (código {code}). Algunos archivos pueden estar dañados: verifica y repara la instalación.",
    diag_repeat: "El juego no se inició {n} veces seguidas. Verificar y reparar la instalación puede solucionarlo.",
    gpu_req: "Requisitos mínimos (provisionales: el juego aún está en pruebas y pueden cambiar): Windows 10 64-bit · procesador de 4 núcleos · 8 GB de RAM · tarjeta gráfica DirectX 11 con 2 GB.",
    gpu_low_title: "Poca memoria de vídeo",
    gpu_low_text: "Tu tarjeta gráfica ({gpu}) tiene {vram} de memoria de vídeo; se recomiendan 2 GB. El juego puede ir lento o cerrarse.",
    vc_title: "Falta un componente de Windows",
    vc_title_old: "Componente de Windows desactualizado",
    vc_missing: "Falta un componente de Windows: Microsoft Visual C++ 2015-2022 (x64). Sin él, el juego se cierra justo después de iniciarse.",
    vc_outdated: "El Microsoft Visual C++ 2015-2022 (x64) de este equipo es demasiado antiguo: está instalada la versión {found}, el juego necesita la {need} o más reciente. Con él, el juego puede cerrarse justo después de iniciarse.",
    vc_hint: "\"Instalar ahora\" descarga el instalador oficial de Microsoft (comprobado por su firma digital) y Windows pide permiso de administrador.",
    vc_exit: "El juego se cerró justo después de iniciarse (código {code}).",
    vc_install: "Instalar ahora",
    vc_open_page: "Abrir página oficial",
    vc_name: "Microsoft Visual C++",
    vc_files: "Archivos que faltan",
    vc_downloading: "Descargando Microsoft Visual C++ 2015-2022 (x64)...",
    vc_verifying: "Comprobando la firma de Microsoft...",
    vc_installing: "Instalando: confirma el aviso de permisos de Windows y espera al instalador...",
    vc_checking: "Comprobando la instalación...",
    vc_done: "Microsoft Visual C++ instalado.",
    vc_done_play: "Microsoft Visual C++ instalado: haz clic en JUGAR.",
    vc_restart_title: "Reinicia el equipo",
    vc_restart: "Microsoft Visual C++ se instaló, pero Windows necesita reiniciarse para terminar. Reinicia el equipo antes de jugar.",
    vc_fail_title: "No se pudo instalar",
    vc_fail: "Microsoft Visual C++ no se instaló: {reason} Puedes descargarlo e instalarlo desde la página oficial de Microsoft.",
    vc_declined: "se rechazó el permiso de administrador.",
    vc_bad_sig: "el archivo descargado no está firmado por Microsoft y no se abrió.",
    vc_dl_fail: "la descarga falló.",
    vc_still: "el instalador terminó, pero el componente sigue faltando o es antiguo.",
    vc_busy: "otra instalación de Windows está en curso; espera a que termine.",
    vc_other: "el instalador terminó con un error.",
    d_stage: "Última etapa",
    d_gpu: "Gráficos",
    d_code: "Código de salida",
    d_time: "Tiempo abierto",
    d_handoff: "Código de inicio entregado",
    d_fail: "Fallos seguidos",
    d_none: "(ninguna)",
    yes: "sí",
    no: "no",
    game_closed: "El juego se cerró.",
    verifying: "Verificando",
    downloading: "Descargando",
    swapping: "Reemplazando archivos",
    done: "Listo",
    up_to_date: "Juego actualizado",
    none_published: "Ninguna build publicada en el servidor.",
    update_done: "Actualización terminada",
    repair_done: "Verificación terminada",
    files_fixed: "archivo(s) descargado(s)",
    all_ok: "todos los archivos coinciden",
    dev_target: "objetivo de desarrollo",
    below_min: "Esta versión del juego es demasiado antigua para el servidor. Actualiza para continuar.",
    checking: "Buscando actualizaciones...",
    self_updating: "Actualizando el launcher a la versión",
    self_restart: "se reinicia solo justo después.",
    self_failed: "No se pudo actualizar el launcher",
    update_then_play: "Descargando antes de iniciar el juego.",
    copyright: "© {brand}. Todos los derechos reservados.",
    server: "Servidor",
    saved: "Configuración guardada.",
    inst_title: "Instalar Skelmont",
    chg_title: "Cambiar carpeta del juego",
    inst_lead: "Elige la carpeta donde se instalará Skelmont.",
    chg_lead: "Elige la carpeta donde estará el juego.",
    chg_lead_move: "El juego está en",
    chg_lead_move2: "Elige la nueva carpeta: los archivos se moverán allí.",
    inst_folder: "Carpeta",
    browse: "Examinar...",
    change: "Cambiar",
    inst_final: "El juego estará en:",
    inst_need: "Espacio necesario",
    inst_free: "Libre en",
    inst_free_any: "Espacio libre",
    inst_game: "Juego",
    inst_download: "Descarga",
    inst_checking: "Comprobando la carpeta...",
    inst_ok: "Carpeta lista para recibir el juego.",
    inst_found: "Instalación encontrada (versión {v}) — la verificaremos y descargaremos solo lo que falte.",
    inst_found_ok: "Instalación encontrada (versión {v}): nada que descargar.",
    inst_appended: "El juego va en su propia subcarpeta (\"Skelmont\") dentro de la carpeta elegida.",
    move_pick: "Elige la nueva carpeta del juego.",
    move_found: "Esta carpeta ya tiene el juego (versión {v}). Haz clic en \"Usar carpeta existente\" para empezar a usarla — no se mueve nada.",
    move_same_vol: "Misma unidad: mover es instantáneo, no se copia nada.",
    move_copy: "Otra unidad: los archivos ({size}) se copian y la carpeta antigua solo se borra cuando la copia está completa.",
    move_need: "Espacio necesario en la nueva carpeta",
    move_files: "Mover archivos",
    use_existing: "Usar carpeta existente",
    change_busy: "Cierra el juego y espera a que termine la operación en curso antes de cambiar la carpeta.",
    moving_title: "Moviendo el juego",
    moving_lead: "Moviendo el juego a",
    move_hint: "No cierres el launcher. Si cancelas, nada cambia: el juego se queda en la carpeta antigua.",
    mv_movendo: "Moviendo",
    mv_copiando: "Copiando",
    mv_limpando: "Borrando la carpeta antigua",
    mv_pronto: "Listo",
    move_done: "Juego movido a",
    move_left: "No se pudo borrar la carpeta antigua; bórrala tú:",
    move_cancelled: "Cancelado: el juego se queda en la carpeta antigua.",
    folder_saved: "Carpeta del juego guardada:",
    ie_empty: "Elige la carpeta donde estará el juego.",
    ie_not_local: "Escribe la ruta completa de una carpeta en un disco de este equipo (p. ej. D:\\Juegos).",
    ie_invalid: "La ruta tiene un nombre de carpeta no válido.",
    ie_too_long: "La ruta es demasiado larga. Elige una carpeta más cerca de la raíz del disco.",
    ie_system_dir: "Windows solo permite a los administradores escribir en esta carpeta (Windows / Archivos de programa). Elige otra, p. ej. D:\\Juegos.",
    ie_inside_install: "Esta carpeta está dentro de una instalación del juego. Elige la carpeta de la instalación o una carpeta distinta.",
    ie_not_writable: "No se pudo escribir en esta carpeta. Elige otra.",
    ie_no_space: "Espacio insuficiente: necesita {need} y hay {free} libres en {vol}. Libera espacio o elige otra unidad.",
    ie_same: "El juego ya está en esta carpeta.",
    ie_nested: "La nueva carpeta no puede estar dentro de la carpeta actual del juego (ni al revés).",
  },
  "ru": {
    login_pw: "Войти",
    email_ph: "Эл. почта",
    password_ph: "Пароль",
    fill_fields: "Введите эл. почту и пароль.",
    login_site: "Войти через сайт",
    login_or: "или",
    site_lead: "Войдите в свою учётную запись через браузер.",
    no_account: "Создать учётную запись",
    forgot: "Забыли пароль?",
    confirm_browser: "Подтвердите в браузере. Код должен совпадать с этим:",
    pair_hint: "Если браузер не вернётся сам, вставьте сюда код, показанный на сайте:",
    code_ph: "Код с сайта",
    reopen: "Открыть браузер снова",
    cancel_login: "Отмена",
    waiting_browser: "Ожидание подтверждения в браузере...",
    play: "Играть",
    install: "Установить",
    update: "Обновить",
    running: "В игре",
    check_repair: "Проверить и исправить",
    settings: "Настройки",
    notices: "Новости",
    nav_home: "Главная",
    nav_repair: "Исправить",
    nav_support: "Поддержка",
    nav_news: "Новости",
    menu_check: "Проверить обновления",
    menu_update: "Обновить сейчас",
    menu_folder: "Открыть папку игры",
    more_options: "Другие действия",
    game_version: "Версия игры:",
    latest_version: "Последняя версия:",
    size: "Размер:",
    dev_tag: "dev",
    server_online: "Сервер в сети",
    server_offline: "Сервер недоступен",
    server_unknown: "Сервер не проверен",
    st_ok: "Игра обновлена!",
    st_ready: "Можно играть.",
    st_update: "Доступно обновление",
    st_not_installed: "Игра не установлена",
    st_install_hint: "Нажмите УСТАНОВИТЬ, чтобы скачать версию",
    st_none: "Нет опубликованной версии",
    st_blocked: "Версия заблокирована",
    st_running: "Игра запущена",
    st_error: "Что-то пошло не так",
    st_wait: "Подождите...",
    st_info: "Уведомление",
    st_unknown: "Версия не проверена",
    st_server: "Запрос к серверу.",
    st_launcher: "Обновление лаунчера",
    st_update_first: "Найдено обновление",
    no_notices: "Пока новостей нет.",
    logout: "Выйти из учётной записи",
    cancel: "Отмена",
    keep_logged: "Не выходить из системы",
    minimize: "Свернуть",
    close: "Закрыть",
    version: "Версия",
    launcher_version: "Версия лаунчера",
    link_site: "Официальный сайт",
    link_videos: "Видео",
    link_community: "Сообщество",
    tab_general: "Общие",
    tab_download: "Загрузка",
    tab_account: "Учётная запись",
    my_account: "Моя учётная запись",
    save: "Сохранить",
    set_install: "Папка игры",
    set_limit: "Ограничение загрузки (КБ/с, 0 = без ограничения)",
    set_parallel: "Одновременных загрузок (от 1 до 8)",
    set_scale: "Размер окна",
    keep_hint: "По умолчанию выключено. Если включено, сеанс хранится в связке ключей рабочего стола (пароль никогда не сохраняется).",
    logging_in: "Вход...",
    starting: "Запуск игры...",
    waiting_game: "Игра запущена: передача кода запуска...",
    game_open: "Игра открыта.",
    dmg_title: "Файлы игры повреждены",
    dmg_text: "Игра закрылась, так как обнаружила изменённые или повреждённые файлы. Проверьте и исправьте установку, чтобы заново скачать только повреждённое.",
    details: "Подробности",
    play_anyway: "Всё равно играть",
    go_on: "Продолжить",
    set_dx11: "Режим совместимости (DirectX 11)",
    dx11_hint: "Выключено: лаунчер решает сам (DirectX 11 на видеокартах без полной поддержки DirectX 12 и на встроенной графике). Включено: игра всегда запускается в DirectX 11.",
    dx11_note: "Игра запущена в режиме совместимости DirectX 11.",
    diag_init_title: "Игра закрылась при запуске",
    diag_init_text: "Игра закрылась во время запуска — если появилось сообщение о видеокарте/DirectX, обновите драйвер видеокарты; если вы закрыли окно, дождитесь первой загрузки (она может занять до 2 минут).",
    diag_gpu_title: "Видеокарта не поддерживается",
    diag_gpu_text: "Ваша видеокарта ({gpu}) не поддерживается: игре нужна видеокарта с DirectX 11 (feature level 11_0, Shader Model 5).",
    diag_gpu_none: "Не найдено ни одной поддерживаемой видеокарты (возможно, не установлен драйвер видеокарты): игре нужна видеокарта с DirectX 11 (feature level 11_0, Shader Model 5).",
    diag_driver_title: "Проблема с видеокартой",
    diag_driver_text: "Игра закрылась при запуске видеокарты{gpu}. Если появилось сообщение о видеокарте/DirectX, обновите драйвер видеокарты и попробуйте снова.",
    close_warn_title: "Игра ещё запускается",
    close_warn_text: "Лаунчер передаёт игре код запуска, как только она загрузится. Если закрыть лаунчер сейчас, игра остановится на сообщении «Откройте игру через лаунчер», и её придётся запустить заново.\n\nОставьте лаунчер в трее (рядом с часами на панели рабочего стола). Когда игра откроется, он уйдёт туда сам.",
    to_tray: "Свернуть в трей",
    close_anyway: "Всё равно закрыть",
    tray_show: "Открыть лаунчер",
    tray_quit: "Выход",
    diag_pipe_title: "Игра не смогла связаться с лаунчером",
    diag_pipe_text: "Игра не смогла открыть локальный канал лаунчера. Убедитесь, что антивирус не заблокировал игру, и попробуйте снова.",
    diag_damaged_text: "Игра закрылась с ошибкой сразу после запуска (код {code}). Некоторые файлы могут быть повреждены: проверьте и исправьте установку.",
    diag_repeat: "Игра не запустилась {n} раз подряд. Проверка и исправление установки может помочь.",
    gpu_req: "Минимальные требования (предварительные: игра ещё тестируется, и они могут измениться): Windows 10 64-bit · 4-ядерный процессор · 8 ГБ ОЗУ · видеокарта DirectX 11 с 2 ГБ.",
    gpu_low_title: "Мало видеопамяти",
    gpu_low_text: "У вашей видеокарты ({gpu}) {vram} видеопамяти; рекомендуется 2 ГБ. Игра может работать медленно или закрываться.",
    vc_title: "Не хватает компонента Windows",
    vc_title_old: "Компонент Windows устарел",
    vc_missing: "Не хватает компонента Windows: Microsoft Visual C++ 2015-2022 (x64). Без него игра закрывается сразу после запуска.",
    vc_outdated: "Microsoft Visual C++ 2015-2022 (x64) на этом компьютере слишком старый: установлена версия {found}, игре нужна {need} или новее. С ним игра может закрываться сразу после запуска.",
    vc_hint: "«Установить сейчас» скачивает официальный установщик Microsoft (проверенный по цифровой подписи), и Windows запросит права администратора.",
    vc_exit: "Игра закрылась сразу после запуска (код {code}).",
    vc_install: "Установить сейчас",
    vc_open_page: "Открыть официальную страницу",
    vc_name: "Microsoft Visual C++",
    vc_files: "Отсутствующие файлы",
    vc_downloading: "Загрузка Microsoft Visual C++ 2015-2022 (x64)...",
    vc_verifying: "Проверка подписи Microsoft...",
    vc_installing: "Установка: подтвердите запрос разрешения Windows и дождитесь установщика...",
    vc_checking: "Проверка установки...",
    vc_done: "Microsoft Visual C++ установлен.",
    vc_done_play: "Microsoft Visual C++ установлен: нажмите ИГРАТЬ.",
    vc_restart_title: "Перезагрузите компьютер",
    vc_restart: "Microsoft Visual C++ установлен, но Windows нужна перезагрузка для завершения. Перезагрузите компьютер перед игрой.",
    vc_fail_title: "Не удалось установить",
    vc_fail: "Microsoft Visual C++ не установлен: {reason} Вы можете скачать и установить его с официальной страницы Microsoft.",
    vc_declined: "в правах администратора отказано.",
    vc_bad_sig: "скачанный файл не подписан Microsoft и не был открыт.",
    vc_dl_fail: "загрузка не удалась.",
    vc_still: "установщик завершился, но компонент всё ещё отсутствует или устарел.",
    vc_busy: "идёт другая установка Windows; дождитесь её завершения.",
    vc_other: "установщик завершился с ошибкой.",
    d_stage: "Последний этап",
    d_gpu: "Видеокарта",
    d_code: "Код выхода",
    d_time: "Время работы",
    d_handoff: "Код запуска передан",
    d_fail: "Сбоев подряд",
    d_none: "(нет)",
    yes: "да",
    no: "нет",
    game_closed: "Игра закрыта.",
    verifying: "Проверка",
    downloading: "Загрузка",
    swapping: "Замена файлов",
    done: "Готово",
    up_to_date: "Игра обновлена",
    none_published: "На сервере нет опубликованной сборки.",
    update_done: "Обновление завершено",
    repair_done: "Проверка завершена",
    files_fixed: "файл(ов) загружено",
    all_ok: "все файлы в порядке",
    dev_target: "цель разработки",
    below_min: "Эта версия игры слишком старая для сервера. Обновите игру, чтобы продолжить.",
    checking: "Проверка обновлений...",
    self_updating: "Обновление лаунчера до версии",
    self_restart: "он перезапустится сам сразу после этого.",
    self_failed: "Не удалось обновить лаунчер",
    update_then_play: "Загрузка перед запуском игры.",
    copyright: "© {brand}. Все права защищены.",
    server: "Сервер",
    saved: "Настройки сохранены.",
    inst_title: "Установка Skelmont",
    chg_title: "Изменить папку игры",
    inst_lead: "Выберите папку, в которую будет установлен Skelmont.",
    chg_lead: "Выберите папку, в которой будет находиться игра.",
    chg_lead_move: "Игра находится в папке",
    chg_lead_move2: "Выберите новую папку: файлы будут перенесены туда.",
    inst_folder: "Папка",
    browse: "Обзор...",
    change: "Изменить",
    inst_final: "Игра будет в папке:",
    inst_need: "Нужно места",
    inst_free: "Свободно на",
    inst_free_any: "Свободно",
    inst_game: "Игра",
    inst_download: "Загрузка",
    inst_checking: "Проверка папки...",
    inst_ok: "Папка готова для игры.",
    inst_found: "Найдена установка (версия {v}) — мы проверим её и скачаем только недостающее.",
    inst_found_ok: "Найдена установка (версия {v}): скачивать нечего.",
    inst_appended: "Игра будет в собственной подпапке («Skelmont») внутри выбранной папки.",
    move_pick: "Выберите новую папку игры.",
    move_found: "В этой папке уже есть игра (версия {v}). Нажмите «Использовать эту папку», чтобы перейти на неё — ничего не переносится.",
    move_same_vol: "Тот же диск: перенос мгновенный, ничего не копируется.",
    move_copy: "Другой диск: файлы ({size}) копируются, а старая папка удаляется только после полного копирования.",
    move_need: "Нужно места в новой папке",
    move_files: "Переместить файлы",
    use_existing: "Использовать эту папку",
    change_busy: "Закройте игру и дождитесь окончания текущей операции, прежде чем менять папку.",
    moving_title: "Перенос игры",
    moving_lead: "Игра переносится в",
    move_hint: "Не закрывайте лаунчер. Если отменить, ничего не изменится: игра останется в старой папке.",
    mv_movendo: "Перенос",
    mv_copiando: "Копирование",
    mv_limpando: "Удаление старой папки",
    mv_pronto: "Готово",
    move_done: "Игра перенесена в",
    move_left: "Не удалось удалить старую папку; удалите её сами:",
    move_cancelled: "Отменено: игра осталась в старой папке.",
    folder_saved: "Папка игры сохранена:",
    ie_empty: "Выберите папку, в которой будет игра.",
    ie_not_local: "Укажите полный путь к папке на диске этого компьютера (например, D:\\Games).",
    ie_invalid: "В пути есть недопустимое имя папки.",
    ie_too_long: "Путь слишком длинный. Выберите папку ближе к корню диска.",
    ie_system_dir: "Windows разрешает запись в эту папку только администраторам (Windows / Program Files). Выберите другую, например D:\\Games.",
    ie_inside_install: "Эта папка находится внутри установки игры. Выберите саму папку установки или другую папку.",
    ie_not_writable: "Не удалось записать в эту папку. Выберите другую.",
    ie_no_space: "Недостаточно места: нужно {need}, а свободно {free} на {vol}. Освободите место или выберите другой диск.",
    ie_same: "Игра уже в этой папке.",
    ie_nested: "Новая папка не может находиться внутри текущей папки игры (и наоборот).",
  },
};

const LANGS = ['pt-BR', 'en', 'es', 'ru'];
const LANG_NAMES = { 'pt-BR': 'Português', en: 'English', es: 'Español', ru: 'Русский' };
const SIZE_UNITS = {
  ru: ['ГБ', 'МБ', 'КБ', '/с'],
  other: ['GB', 'MB', 'KB', '/s'],
};
const BOOT_PREFIX = {
  'pt-BR': 'Erro ao iniciar o launcher: ',
  en: 'Could not start the launcher: ',
  es: 'Error al iniciar el launcher: ',
  ru: 'Не удалось запустить лаунчер: ',
};

// The current page language; start-up replaces it (pickStartLang).
let lang = 'pt-BR';
// The brand: the game's name until the content document names another.
let brand = 'Skelmont';
let brandCustom = false;

function hasLang(code) {
  return typeof code === 'string' && Object.hasOwn(TEXTS, code);
}

function currentTable() {
  return hasLang(lang) ? TEXTS[lang] : TEXTS.en;
}

// Whether the current language has a text for the key (composed keys such as
// "ie_" + a folder error code fall back to the core's own text when not).
function hasText(key) {
  return Object.hasOwn(currentTable(), key);
}

function lookup(table, key) {
  if (!Object.hasOwn(table, key)) return '';
  const v = table[key];
  return typeof v === 'string' ? v : '';
}

// The current language's text, else the English one, else the key itself.
function t(key) {
  return lookup(currentTable(), key) || lookup(TEXTS.en, key) || key;
}

// The text of the key with each {name} replaced by values[name] (nothing when
// absent or null). One pass: what a value holds is never read as a
// placeholder or a replacement pattern.
function fill(key, values) {
  return t(key).replace(/\{([A-Za-z0-9_]+)\}/g, (m, name) => {
    if (!values || !Object.hasOwn(values, name)) return '';
    const v = values[name];
    return v === undefined || v === null ? '' : String(v);
  });
}

function bootPrefix() {
  return Object.hasOwn(BOOT_PREFIX, lang) ? BOOT_PREFIX[lang] : BOOT_PREFIX.en;
}

function sizeUnits() {
  return lang === 'ru' ? SIZE_UNITS.ru : SIZE_UNITS.other;
}

// A number with exactly d decimals in the current language's conventions.
function fmtNum(n, d) {
  try {
    return new Intl.NumberFormat(lang, { minimumFractionDigits: d, maximumFractionDigits: d }).format(n);
  } catch (e) {
    return Number(n).toFixed(d);
  }
}

// A size in bytes: GB with two decimals, MB with one, else whole KB (at least 1).
function fmtSize(bytes) {
  const b = Number(bytes) || 0;
  const u = sizeUnits();
  if (b >= 1073741824) return fmtNum(b / 1073741824, 2) + ' ' + u[0];
  if (b >= 1048576) return fmtNum(b / 1048576, 1) + ' ' + u[1];
  return Math.max(1, Math.round(b / 1024)) + ' ' + u[2];
}

// A rate in bytes per second.
function fmtRate(bytes) {
  return fmtSize(bytes) + sizeUnits()[3];
}

// "abcdef@x.org" -> "abc***@x.org": the first three characters of the name,
// then one asterisk per further character but never fewer than three.
function maskEmail(email) {
  const s = String(email ?? '');
  if (!s.includes('@')) return s;
  const parts = s.split('@');
  const name = Array.from(parts[0]);
  return name.slice(0, 3).join('') + '*'.repeat(Math.max(3, name.length - 3)) + '@' + parts[1];
}

// The page language the system prefers, English when it prefers none of ours.
function systemLang() {
  const list = [navigator.language, ...(navigator.languages || [])];
  for (const item of list) {
    const l = String(item || '').toLowerCase();
    if (l.startsWith('pt')) return 'pt-BR';
    if (l.startsWith('es')) return 'es';
    if (l.startsWith('ru')) return 'ru';
    if (l.startsWith('en')) return 'en';
  }
  return 'en';
}

// The language at start-up from the configuration: the saved one, unless the
// player never chose one, in which case the page follows the system and tells
// the core (without marking the language as chosen).
function pickStartLang(config) {
  const c = config || {};
  lang = hasLang(c.language) ? c.language : 'pt-BR';
  if (!c.language_chosen) {
    const sys = systemLang();
    if (sys !== c.language) send('save_settings', { settings: { language: sys } });
    lang = sys;
  }
  return lang;
}

// Puts the current language's texts on every element that names a key.
function applyTexts() {
  document.documentElement.lang = lang;
  for (const el of document.querySelectorAll('[data-k]')) el.textContent = t(el.dataset.k);
  for (const el of document.querySelectorAll('[data-ph-k]')) el.placeholder = t(el.dataset.phK);
  for (const el of document.querySelectorAll('[data-brand]')) {
    el.textContent = brand;
    el.hidden = !brandCustom;
  }
  for (const el of document.querySelectorAll('[data-brand-alt]')) el.alt = brand;
  document.title = brand;
  const copy = document.getElementById('copyright');
  if (copy) copy.textContent = fill('copyright', { brand });
  send('tray_labels', { show: t('tray_show'), quit: t('tray_quit') });
  for (const el of document.querySelectorAll('[data-title-k]')) el.title = t(el.dataset.titleK);
  const lv = document.getElementById('lang-value');
  if (lv) lv.textContent = Object.hasOwn(LANG_NAMES, lang) ? LANG_NAMES[lang] : lang;
  for (const el of document.querySelectorAll('[data-lang]')) {
    el.classList.toggle('sel', el.dataset.lang === lang);
    el.setAttribute('aria-checked', String(el.dataset.lang === lang));
  }
  renderStart();
  renderStatus();
  renderCards();
}

// The player picked a language in the selector.
async function setLang(code) {
  closePopups();
  if (!hasLang(code) || code === lang) return;
  lang = code;
  applyTexts();
  try {
    cfg = await call('save_settings', { settings: { language: code, language_chosen: true } });
  } catch (e) {
    return;
  }
  contentKey = '';
  refreshStatus();
  loadContent();
}

// ================================ helpers =================================

function $(id) {
  return document.getElementById(id);
}

function setHidden(el, hidden) {
  const e = typeof el === 'string' ? $(el) : el;
  if (e) e.hidden = !!hidden;
}

// Data always goes in as text, never as markup.
function setText(el, text) {
  const e = typeof el === 'string' ? $(el) : el;
  if (e) e.textContent = text === undefined || text === null ? '' : String(text);
}

// The same text, with each match of `keep` in a span that never breaks inside
// (a line break after the hyphen of "64-bit" reads as two words).
function setTextKeeping(id, text, keep) {
  const e = $(id);
  e.textContent = '';
  let at = 0;
  for (const m of String(text).matchAll(keep)) {
    e.append(String(text).slice(at, m.index), make('span', 'nobr', m[0]));
    at = m.index + m[0].length;
  }
  e.append(String(text).slice(at));
}

function make(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

function on(id, type, fn) {
  const e = typeof id === 'string' ? $(id) : id;
  if (e) e.addEventListener(type, fn);
}

// The page's only stored values: acknowledgements of a graphics warning and
// of a runtime warning the player chose to pass. A storage that fails only
// loses the memory (a read then answers null, a write false).
const STORE_GPU_ACK = 'sk_gpu_ack';
const STORE_VC_ACK = 'sk_vc_ack';

function storeGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}

function storeSet(key, value) {
  try {
    window.localStorage.setItem(key, String(value));
    return true;
  } catch (e) {
    return false;
  }
}

function storeDel(key) {
  try {
    window.localStorage.removeItem(key);
    return true;
  } catch (e) {
    return false;
  }
}

// Rules that hold everywhere on the page: no browser context menu (text
// selection is limited in the stylesheet), and no form is ever submitted by
// the browser itself (the sign-in form's handler does the work).
document.addEventListener('contextmenu', (e) => e.preventDefault());
document.addEventListener('submit', (e) => e.preventDefault());

// Pure helpers of the flows: they take what they need as arguments.

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const str = (v) => (typeof v === 'string' ? v : '');
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const clampPct = (p) => (Number.isFinite(p) ? Math.min(100, Math.max(0, p)) : 0);

function updatePercent(ev) {
  const total = num(ev.total), filesTotal = num(ev.files_total);
  if (total > 0) return clampPct((num(ev.done) / total) * 100);
  if (filesTotal !== 0) return clampPct((num(ev.files_done) / filesTotal) * 100);
  return 0;
}

function movePercent(ev) {
  const total = num(ev.total);
  if (total > 0) return clampPct((num(ev.done) / total) * 100);
  return ev.phase === 'pronto' ? 100 : 0;
}

// The next speed sample. The downloader counts whole network pieces, so the
// byte count moves in steps; a rate taken between two close events measures
// how a piece fell between them, not the transfer (under a low limit it swings
// from 0 to several times the limit). So a rate is measured only between two
// moments at which the count moved, at least SPEED_SPAN_MS apart; the first
// move only anchors (its bytes may have been on the way before the count
// started); each rate after the first is smoothed 0.8/0.2 and none is shown
// above `cap`, the most the configured limit lets through.
const SPEED_SPAN_MS = 1000;
function nextSpeed(prev, now, done, cap = Infinity) {
  const keep = prev ? prev.rate : null;
  if (!prev || done < prev.done) return { at: now, done, rate: keep, anchored: false, measured: false };
  if (done === prev.done) return { ...prev, measured: false };
  if (!prev.anchored) return { at: now, done, rate: keep, anchored: true, measured: false };
  if (now - prev.at < SPEED_SPAN_MS) return { ...prev, measured: false };
  const instant = ((done - prev.done) * 1000) / (now - prev.at);
  const rate = Math.min(cap, keep === null ? instant : keep * 0.8 + instant * 0.2);
  return { at: now, done, rate, anchored: true, measured: true };
}

// The most bytes per second a download limit lets through: the limit is shared
// among the workers, but each keeps at least 1 KiB/s.
function speedCap(c) {
  const limit = num(c.download_limit_kbps);
  if (!(limit > 0)) return Infinity;
  const workers = Math.min(8, Math.max(1, num(c.download_parallel) || 1));
  return Math.max(limit, workers) * 1024;
}

const installedMode = (s) => !!s && s.uses_installed_build === true;
const mustChooseFolder = (s, cfg) =>
  installedMode(s) && !s.installed && !!s.available && !cfg.install_dir_chosen;

function startLabelKey(s, running) {
  if (running) return 'running';
  if (installedMode(s) && !s.installed) return 'install';
  if (installedMode(s) && s.needs_update) return 'update';
  return 'play';
}

// The face of the status box, first case that applies.
function statusFace(note, running, s, tr, size) {
  if (note) {
    const k = note.kind === 'bad' ? 'bad' : note.kind === 'work' ? 'work' : 'mute';
    const icon = { bad: '\uEA39', work: '\uE895', mute: '\uE946' }[k];
    const title = note.title || tr({ bad: 'st_error', work: 'st_wait', mute: 'st_info' }[k]);
    return { style: k, icon, title, msg: note.text };
  }
  if (running) return { style: 'ok', icon: '\uE768', title: tr('st_running'), msg: tr('game_open') };
  if (!s) return { style: 'mute', icon: '\uE946', title: tr('st_unknown'), msg: tr('st_server') };
  let f;
  const avail = str(s.available), inst = str(s.installed);
  if (s.below_minimum) f = { style: 'bad', icon: '\uE72E', title: tr('st_blocked'), msg: tr('below_min') };
  else if (!avail) f = { style: 'mute', icon: '\uE946', title: tr('st_none'), msg: tr('none_published') };
  else if (installedMode(s) && !inst)
    f = { style: 'warn', icon: '\uE7BA', title: tr('st_not_installed'),
      msg: `${tr('st_install_hint')} ${avail} (${size(num(s.download_bytes))}).` };
  else if (s.needs_update)
    f = { style: 'warn', icon: '\uE896', title: tr('st_update'),
      msg: `${inst || '\u2014'} \u2192 ${avail} (${size(num(s.download_bytes))})` };
  else f = { style: 'ok', icon: '\uE73E', title: tr('st_ok'), msg: `${tr('st_ready')} ${tr('version')} ${inst || avail}.` };
  if (!installedMode(s) && !s.below_minimum) f.msg += `  \u00b7  ${tr('dev_target')} ${str(s.client_version)}`;
  return f;
}

function featureLevelText(level) {
  const l = num(level);
  return l === 0 ? '?' : `${l >> 12}_${(l >> 8) & 15}`;
}

function adapterLines(adapters) {
  if (!Array.isArray(adapters)) return '';
  return adapters.filter(isObj).map((a) =>
    `${str(a.name)}: feature level ${featureLevelText(a.feature_level)}, ${Math.round(num(a.vram) / 1048576)} MB` +
    (a.software === true ? ' (software)' : '')).join('\n');
}

const gpuAckKey = (r) => `${r.verdict}|${str(r.adapter)}`;
const vcAckKey = (v) =>
  `${v.status}|${v.status === 'outdated' ? str(v.found) : (Array.isArray(v.files) ? v.files : []).join(',')}`;
const twoParts = (v) => str(v).split('.').slice(0, 2).join('.');

function cardWindowStart(count, at) {
  if (count <= 3) return 0;
  return Math.max(0, Math.min(at - 1, count - 3));
}

const safeImage = (u) => (typeof u === 'string' && /^(https?:\/\/|data:image\/)/i.test(u) ? u : '');
const driveOf = (p) => (/^[A-Za-z]:/.test(p) ? p.slice(0, 2).toUpperCase() : '');

function signupUrl(links, siteUrl) {
  if (links.signup) return links.signup;
  const site = str(siteUrl);
  return site ? `${site.endsWith('/') ? site.slice(0, -1) : site}/criar-conta` : '';
}

const LINK_KEYS = ['signup', 'forgot', 'official', 'youtube', 'facebook', 'support'];
// Every field of the backend's document is checked on its own, so one wrong type costs only that field.
function readContent(doc) {
  const links = {};
  if (isObj(doc.links)) for (const k of LINK_KEYS) if (typeof doc.links[k] === 'string') links[k] = doc.links[k];
  const list = (v) => (Array.isArray(v) ? v.filter(isObj) : []);
  return {
    links,
    brand: str(doc.brand),
    login: isObj(doc.login) ? doc.login : null,
    notices: list(doc.notices).map((n) => ({ title: str(n.title), body: str(n.body), link: str(n.link) })),
    banners: list(doc.banners).map((b) => ({ image: safeImage(b.image), title: str(b.title), link: str(b.link) })),
  };
}

function loginModesFrom(v) {
  let password = v.password !== false;
  const site = v.site === true;
  if (!password && !site) password = true;
  return { password, site };
}

// ================================= views ==================================
// Each view has a fixed design size and is zoomed as a whole to the window.

const VIEW_SIZE = { login: [400, 630], main: [1280, 853] };
let view = null;
let viewScale = 1;

// The zoom for the current view: the view scale, or the largest zoom in
// hundredths that fits when the window is smaller than that.
function fitZoom(pageW, pageH, size, scale) {
  const room = Math.min(pageW / size[0], pageH / size[1]);
  if (room > 0.2 && room < scale - 0.005) return Math.floor(room * 100 + 1e-9) / 100;
  return scale;
}

function fitView() {
  if (!view) return;
  const z = fitZoom(window.innerWidth, window.innerHeight, VIEW_SIZE[view], viewScale);
  for (const id of ['login', 'main']) $(id).style.zoom = String(z);
}

// Shows "login" or "main"; the core sizes the window for it first.
async function show(name) {
  let answer = null;
  try {
    answer = await call('set_view', { view: name });
  } catch (e) {
    answer = null;
  }
  const cfgScale = cfg && typeof cfg.ui_scale === 'number' && cfg.ui_scale ? cfg.ui_scale : 0;
  viewScale = typeof answer === 'number' && answer ? answer : cfgScale || 1;
  view = name;
  setHidden('login', name !== 'login');
  setHidden('main', name !== 'main');
  fitView();
  setTimeout(fitView, 120);
}

window.addEventListener('resize', fitView);

// ================================= state ==================================

// The last configuration received (boot, settings, folder confirm, move).
let cfg = {};
// The JSON text of the last content document drawn.
let contentKey = '';

// Everything else the page keeps, in one place. Flags: `busy` while an
// operation is under way, `updating` while an update or repair runs,
// `running` while the game runs.
const S = {
  status: null, // the last build status; null before the first answer and after sign-out
  online: null, // the last status call succeeded (true), failed (false), or none yet (null)
  note: null, // {text, kind, title}: a message of the moment shown instead of the build state
  busy: false,
  updating: false,
  running: false,
  inMain: false,
  playAfterUpdate: false, // start the game when the running update succeeds
  closeWarn: false,
  gpuOk: false, // a graphics check said "ok" once: not asked again
  speed: null, // {at, done, rate}: the last download sample
  email: '',
  refreshTimer: null,
  toastTimer: null,
  finishTimer: null,
  // Set from a game's exit until the refresh 1.5 s later: the window comes back (focus, visibility)
  // in that time, and a refresh then would clear the exit note before anyone could read it.
  exitNoteHeld: false,
  lastSelfError: null,
  diag: null, // the message dialog's pending handlers
  loginModes: { password: true, site: false },
  webUrl: '',
  links: {},
  notices: [],
  banners: [],
  bannerAt: 0,
  bannerTimer: null,
  // The folder dialog: `seq` drops late answers; `r` is the last reply.
  inst: { mode: 'install', seq: 0, r: null, pending: false, checking: false, timer: null, moving: false, from: '', note: null },
};
const idle = () => !S.busy && !S.running;
function setCfg(c) { if (isObj(c)) cfg = c; }
const VC_PAGE = 'https://learn.microsoft.com/cpp/windows/latest-supported-vc-redist';

// =============================== renderers ================================

// Text and tooltip together, for lines that may be cut on screen.
function setTip(id, text) {
  setText(id, text);
  $(id).title = text === undefined || text === null ? '' : String(text);
}

function renderStatus() {
  const s = S.status;
  let installed = '\u2014';
  if (s) installed = installedMode(s) ? str(s.installed) || '\u2014' : `${str(s.client_version) || '\u2014'} (${t('dev_tag')})`;
  setText('ver-installed', installed);
  setText('ver-latest', (s && str(s.available)) || '\u2014');
  const showSize = !!s && s.needs_update === true && num(s.download_bytes) > 0;
  $('size-box').hidden = !showSize;
  if (showSize) setText('size-value', fmtSize(num(s.download_bytes)));
  const dot = $('server-dot');
  dot.classList.toggle('online', S.online === true);
  dot.classList.toggle('offline', S.online === false);
  setText('server-text', t(S.online === true ? 'server_online' : S.online === false ? 'server_offline' : 'server_unknown'));
  const f = statusFace(S.note, S.running, s, t, fmtSize);
  const box = $('statusbox');
  for (const c of ['ok', 'warn', 'bad', 'work', 'mute']) box.classList.toggle(c, c === f.style);
  setText($('status-icon').querySelector('.ico'), f.icon);
  setText('status-title', f.title);
  setTip('status', f.msg);
}

function renderStart() {
  const s = S.status;
  const key = startLabelKey(s, S.running);
  setText('start-label', t(key));
  $('start').disabled = S.busy || S.running;
  $('start').classList.toggle('blocked', !!s && s.below_minimum === true && key === 'play');
  $('start').classList.toggle('running', key === 'running');
  const canRepair = idle() && !!s && !!s.available;
  $('repair').disabled = !canRepair;
  $('menu-repair').disabled = !canRepair;
  $('menu-check').disabled = !idle();
  $('menu-folder').disabled = S.updating;
  $('update').hidden = !(s && s.needs_update === true && !installedMode(s) && !S.busy);
  $('idle').hidden = S.updating;
  $('progress').hidden = !S.updating;
  // The progress face has its own bar along the bottom edge: no busy bar beside it.
  $('statusbox').classList.toggle('updating', S.updating);
  $('cancel').hidden = !S.updating;
}

function resetProgress() {
  $('progress-fill').style.width = '100%';
  $('progress-fill2').style.width = '0%';
  setText('progress-percent', '0%');
  for (const id of ['progress-ratio', 'progress-speed']) setText(id, '');
  setTip('progress-file', '');
}

function toast(text, bad) {
  const el = $('toast');
  el.textContent = text;
  el.classList.toggle('bad', !!bad);
  el.hidden = false;
  clearTimeout(S.toastTimer);
  S.toastTimer = setTimeout(() => { el.hidden = true; }, bad ? 7000 : 3500);
}

function setStatus(text, kind, title) {
  S.note = text ? { text: String(text), kind: kind === true ? 'bad' : kind || 'info', title: title || '' } : null;
  renderStatus();
}

function closePopups() {
  for (const id of ['account-menu', 'start-menu', 'lang-list']) $(id).hidden = true;
}

function markNav() {
  const at = !$('settings').hidden ? 'gear' : !$('bell-menu').hidden ? 'bell' : 'nav-home';
  for (const id of ['nav-home', 'gear', 'bell']) $(id).classList.toggle('sel', id === at);
}

function closePanels() {
  $('settings').hidden = true;
  $('bell-menu').hidden = true;
  closeInstall();
  markNav();
}

// ================================= flows ==================================

async function refreshStatus() {
  try {
    const r = await call('status');
    S.status = isObj(r) && isObj(r.status) ? r.status : null;
    S.running = isObj(r) && r.game_running != null;
    S.online = true;
    S.note = null;
  } catch (e) {
    S.online = false;
    S.note = { text: errText(e), kind: 'bad', title: '' };
  }
  renderStart();
  renderStatus();
}

function periodic() {
  if (S.busy || S.updating || S.running || S.exitNoteHeld || document.hidden) return;
  send('self_update');
  if (S.inMain) {
    refreshStatus();
    loadContent();
  }
}

function startRefresh() {
  clearInterval(S.refreshTimer);
  S.refreshTimer = setInterval(periodic, 60000);
}

async function checkNow() {
  if (!idle() || S.updating) return;
  closePopups();
  S.busy = true;
  setStatus(t('st_server'), 'work', t('checking'));
  renderStart();
  send('self_update');
  loadContent();
  await refreshStatus();
  S.busy = false;
  renderStart();
  const s = S.status;
  if (!S.online || !s) return;
  if (!s.available) toast(t('none_published'));
  else if (s.needs_update) toast(`${t('st_update')}: ${s.available}`);
  else toast(`${t('up_to_date')}: ${str(s.installed) || s.available}`);
}

async function startUpdate(deep) {
  if (S.busy || S.running) return;
  closePopups();
  if (mustChooseFolder(S.status, cfg)) { openInstall('install'); return; }
  clearTimeout(S.finishTimer);
  S.busy = true;
  S.updating = true;
  S.speed = null;
  resetProgress();
  S.note = null;
  renderStart();
  renderStatus();
  try {
    await call('start_update', { deep });
  } catch (e) {
    S.busy = false;
    S.updating = false;
    $('progress-fill2').style.width = '0%';
    // A launch chained to this update can no longer happen: drop it and its note.
    if (S.playAfterUpdate) { S.playAfterUpdate = false; S.note = null; }
    toast(errText(e), true);
    renderStart();
    renderStatus();
  }
}

const PHASES = { verificando: 'verifying', baixando: 'downloading', trocando: 'swapping', pronto: 'done' };

function onProgress(ev) {
  const pct = updatePercent(ev);
  $('progress-fill').style.width = `${(100 - pct).toFixed(1)}%`;
  $('progress-fill2').style.width = `${pct}%`;
  setText('progress-percent', `${Math.floor(pct)}%`);
  const phase = str(ev.phase);
  const name = PHASES[phase] ? t(PHASES[phase]) : phase;
  const total = num(ev.total);
  setText('progress-ratio', phase === 'baixando' && total > 0 ? `${fmtSize(num(ev.done))} / ${fmtSize(total)}`
    : `${name} ${num(ev.files_done)}/${num(ev.files_total)}`);
  setTip('progress-file', str(ev.file));
  if (phase !== 'baixando') {
    // Other phases count other things (a file being checked, files swapped):
    // the next download span starts afresh.
    setText('progress-speed', '');
    S.speed = null;
  } else {
    S.speed = nextSpeed(S.speed, Date.now(), num(ev.done), speedCap(cfg));
    if (S.speed.measured) setText('progress-speed', fmtRate(S.speed.rate));
  }
}

function finishUpdate() {
  S.updating = false;
  $('progress-fill2').style.width = '0%';
}

function onUpdateDone(p) {
  S.busy = false;
  const ok = p.ok === true;
  const chained = S.playAfterUpdate;
  const error = errText(p.error);
  if (ok) {
    const r = isObj(p.report) ? p.report : {};
    const what = num(r.downloaded) > 0 ? `${num(r.downloaded)} ${t('files_fixed')} (${fmtSize(num(r.downloaded_bytes))})` : t('all_ok');
    toast(`${t(p.deep === true ? 'repair_done' : 'update_done')}: ${str(r.version)} \u00b7 ${what}`);
    if (chained) finishUpdate();
    else S.finishTimer = setTimeout(() => { finishUpdate(); renderStart(); renderStatus(); }, 1500);
  } else {
    finishUpdate();
    toast(error, true);
  }
  S.playAfterUpdate = false;
  renderStart();
  renderStatus();
  refreshStatus().then(() => {
    if (!ok) setStatus(error, true);
    else if (chained) play();
  });
}

async function play() {
  if (S.busy || S.running) return;
  S.busy = true;
  setStatus(t('st_server'), 'work', t('checking'));
  renderStart();
  await refreshStatus();
  S.busy = false;
  const s = S.status;
  if (s) {
    if (mustChooseFolder(s, cfg)) { renderStart(); openInstall('install'); return; }
    if (installedMode(s) && (s.needs_update || !s.installed)) {
      S.playAfterUpdate = true;
      startUpdate(false);
      setStatus(t('update_then_play'), 'work', t('st_update_first'));
      return;
    }
    if (s.below_minimum) { renderStart(); return; }
  }
  S.busy = true;
  renderStart();
  const pass = (await gpuGate()) && (await vcGate());
  S.busy = false;
  if (!pass) { setStatus(''); renderStart(); return; }
  S.busy = true;
  setStatus(t('st_wait'), 'work', t('starting'));
  renderStart();
  try {
    await call('play');
  } catch (e) {
    S.busy = false;
    setStatus(errText(e), true);
    toast(errText(e), true);
    renderStart();
  }
}

async function gpuGate() {
  if (S.gpuOk) return true;
  let r = null;
  try { r = await call('gpu_check'); } catch (e) { r = null; }
  if (!isObj(r)) return true;
  if (r.verdict === 'ok') S.gpuOk = true;
  if (r.verdict !== 'unsupported' && r.verdict !== 'low_vram') return true;
  const key = gpuAckKey(r);
  if (storeGet(STORE_GPU_ACK) === key) return true;
  const unsupported = r.verdict === 'unsupported';
  const gpu = str(r.adapter);
  return new Promise((resolve) => openDiag({
    title: t(unsupported ? 'diag_gpu_title' : 'gpu_low_title'),
    text: unsupported ? (gpu ? fill('diag_gpu_text', { gpu }) : t('diag_gpu_none'))
      : fill('gpu_low_text', { gpu, vram: fmtSize(num(r.vram_mb) * 1048576) }),
    req: t('gpu_req'),
    details: adapterLines(r.adapters),
    play: t(unsupported ? 'play_anyway' : 'go_on'),
    onPlay: () => { storeSet(STORE_GPU_ACK, key); resolve(true); },
    onCancel: () => resolve(false),
  }));
}

async function vcGate() {
  let v = null;
  try { v = await call('vc_check'); } catch (e) { v = null; }
  if (!isObj(v) || (v.status !== 'missing' && v.status !== 'outdated')) return true;
  if (storeGet(STORE_VC_ACK) === vcAckKey(v)) return true;
  return new Promise((resolve) => openVc(v, { gate: resolve }));
}

function openVc(v, o) {
  const outdated = v.status === 'outdated';
  let text = outdated ? fill('vc_outdated', { found: twoParts(v.found), need: str(v.need) }) : t('vc_missing');
  if (o.prefix) text = `${o.prefix}\n\n${text}`;
  const files = Array.isArray(v.files) ? v.files.map(String) : [];
  let details = 'Microsoft Visual C++ 2015-2022 (x64): ' +
    (outdated ? `${str(v.found)} < ${str(v.need)}` : `${t('vc_files')}: ${files.join(', ')}`);
  if (o.extra) details += `\n${o.extra}`;
  const gate = o.gate;
  openDiag({
    title: t(outdated ? 'vc_title_old' : 'vc_title'), text, req: t('vc_hint'), details,
    action: t('vc_install'), onAction: () => vcInstall(gate),
    play: gate ? t('play_anyway') : null,
    onPlay: gate ? () => { storeSet(STORE_VC_ACK, vcAckKey(v)); gate(true); } : null,
    onCancel: gate ? () => gate(false) : null,
  });
}

const VC_REASONS = { declined: 'vc_declined', signature: 'vc_bad_sig', download: 'vc_dl_fail', still: 'vc_still', busy: 'vc_busy' };

async function vcInstall(gate) {
  S.busy = true;
  setStatus(t('vc_downloading'), 'work', t('vc_name'));
  renderStart();
  let r;
  try { r = await call('vc_install'); } catch (e) { r = { ok: false, code: 'failed', error: errText(e), exit_code: null }; }
  if (!isObj(r)) r = { ok: false, code: 'failed', error: '', exit_code: null };
  S.busy = false;
  renderStart();
  if (r.ok === true && r.code === 'ok') {
    storeDel(STORE_VC_ACK);
    toast(t('vc_done'));
    if (gate) { setStatus(''); gate(true); } else setStatus(t('vc_done_play'), 'info');
    return;
  }
  if (r.ok === true && r.code === 'restart') {
    setStatus(t('vc_restart'), 'info', t('vc_restart_title'));
    openDiag({ title: t('vc_restart_title'), text: t('vc_restart'), onCancel: gate ? () => gate(false) : null });
    return;
  }
  setStatus('');
  let details = str(r.error);
  if (r.exit_code != null) details += `${details ? '\n' : ''}${t('d_code')}: ${r.exit_code}`;
  openDiag({
    title: t('vc_fail_title'), text: fill('vc_fail', { reason: t(VC_REASONS[r.code] || 'vc_other') }), details,
    action: t('vc_open_page'),
    onAction: () => { openUrl(str(r.page) || VC_PAGE); if (gate) gate(false); },
    play: gate ? t('play_anyway') : null, onPlay: gate ? () => gate(true) : null,
    onCancel: gate ? () => gate(false) : null,
  });
}

function openUrl(url) {
  call('open_url', { url }).catch((e) => {
    if (S.inMain) toast(errText(e), true);
    else loginNote(errText(e), 'bad');
  });
}

// ================================= events =================================

function onPlay(p) {
  S.busy = false;
  if (S.closeWarn && p.ok === true) {
    // The game has its code: the warning no longer applies, and none of its choices should run.
    S.closeWarn = false;
    S.diag = null;
    $('damaged').hidden = true;
  }
  if (p.ok === true) {
    S.running = true;
    if (p.retry === true && p.dx11 != null) setStatus(t('dx11_note'), 'info');
    else setStatus('');
  } else {
    const err = errText(p.error);
    const shown = showDiag(p.diag);
    setStatus(err, true);
    if (!shown) toast(err, true);
    refreshStatus().then(() => setStatus(err, true));
  }
  renderStart();
}

function onGameExit(p) {
  S.running = false;
  S.exitNoteHeld = true;
  renderStart();
  setStatus(t('game_closed'), 'info');
  refreshStatus().then(() => {
    setStatus(t('game_closed'), 'info');
    setTimeout(() => { S.exitNoteHeld = false; periodic(); }, 1500);
    const shown = showDiag(p.diag);
    const code = p.exit_code;
    if (!shown && (code === 86 || (code === 3 && typeof p.seconds === 'number' && p.seconds < 20)))
      openDiag({ title: t('dmg_title'), text: t('dmg_text'), repair: true });
  });
}

function onCloseWarn() {
  S.closeWarn = true;
  openDiag({
    title: t('close_warn_title'), text: t('close_warn_text'),
    action: t('to_tray'), onAction: () => { S.closeWarn = false; send('win_tray'); },
    play: t('close_anyway'), onPlay: () => { send('win_exit'); },
    onCancel: () => { S.closeWarn = false; },
    safe: 'action',
  });
}

function onSelfUpdate(p) {
  if (p.stage === 'downloading') {
    const text = `${t('self_updating')} ${str(p.version)}: ${t('self_restart')}`;
    if (S.inMain) setStatus(text, 'work', t('st_launcher'));
    else loginNote(text, 'info');
    toast(text);
  } else if (p.stage === 'error') {
    const err = errText(p.error);
    if (err === S.lastSelfError) return;
    S.lastSelfError = err;
    toast(`${t('self_failed')}: ${err}`, true);
  }
}

function onVcStage(stage) {
  const key = `vc_${str(stage)}`;
  if (hasText(key)) setStatus(t(key), 'work', t('vc_name'));
}

function onDx11Retry() {
  S.running = false;
  S.busy = true;
  renderStart();
  setStatus(t('dx11_note'), 'work', t('starting'));
  toast(t('dx11_note'));
}

function listenEvents() {
  const on = (name, fn) => listen(name, (p) => fn(isObj(p) ? p : {}));
  on('sk-web-login', onWebLogin);
  on('sk-progress', onProgress);
  on('sk-update-done', onUpdateDone);
  on('sk-move-progress', onMoveProgress);
  on('sk-move-done', onMoveDone);
  on('sk-close-warn', onCloseWarn);
  on('sk-play', onPlay);
  listen('sk-vc-stage', onVcStage);
  listen('sk-play-stage', () => setStatus(t('waiting_game'), 'work', t('starting')));
  on('sk-dx11-retry', onDx11Retry);
  on('sk-self-update', onSelfUpdate);
  on('sk-game-exit', onGameExit);
}

// ================================ sign-in =================================

function loginNote(text, kind) {
  const el = $('login-error');
  el.textContent = text || '';
  el.hidden = !text;
  el.classList.toggle('info', !!text && kind === 'info');
  el.classList.toggle('error', !!text && kind !== 'info');
}

function setLoginModes(v) {
  if (!isObj(v)) return;
  const m = loginModesFrom(v);
  if (m.password === S.loginModes.password && m.site === S.loginModes.site) return;
  S.loginModes = m;
  if ($('web-wait').hidden) loginIdle();
  applyLinks();
}

function loginIdle() {
  const m = S.loginModes;
  $('pw-idle').hidden = !m.password;
  $('web-idle').hidden = !m.site;
  $('login-or').hidden = !(m.password && m.site);
  $('site-lead').hidden = !(m.site && !m.password);
  $('login-btn').classList.toggle('outline', m.password && m.site);
  $('login-common').hidden = false;
  $('web-wait').hidden = true;
  $('pw-btn').disabled = false;
  $('login-btn').disabled = false;
  $('web-code').value = '';
  $('password').value = '';
}

function focusLogin() {
  if (!S.loginModes.password) $('login-btn').focus();
  else if ($('email').value) $('password').focus();
  else $('email').focus();
}

async function pwLogin() {
  const email = $('email').value.trim();
  const password = $('password').value;
  if (!email || !password) { loginNote(t('fill_fields'), 'bad'); focusLogin(); return; }
  $('pw-btn').disabled = true;
  loginNote(t('logging_in'), 'info');
  let session;
  try {
    session = await call('login', { email, password, keep: $('keep').checked });
  } catch (e) {
    loginNote(errText(e), 'bad');
    $('password').select();
    $('pw-btn').disabled = false;
    return;
  }
  $('password').value = '';
  loginNote('');
  cfg.email = email;
  $('pw-btn').disabled = false;
  await enterMain(session);
}

async function webLogin() {
  if (!S.loginModes.site) return;
  $('login-btn').disabled = true;
  loginNote('');
  let r;
  try {
    r = await call('web_login_start');
  } catch (e) {
    loginNote(errText(e), 'bad');
    loginIdle();
    return;
  }
  S.webUrl = isObj(r) ? str(r.url) : '';
  setText('pair-code', (isObj(r) && str(r.pair_code)) || '---');
  for (const id of ['web-idle', 'login-common', 'pw-idle', 'login-or']) $(id).hidden = true;
  $('web-wait').hidden = false;
  loginNote(t('waiting_browser'), 'info');
}

async function webCode() {
  const code = $('web-code').value.trim();
  if (!code) return;
  try {
    await call('web_login_code', { code });
    loginNote(t('logging_in'), 'info');
  } catch (e) {
    loginNote(errText(e), 'bad');
  }
}

async function webCancel() {
  await call('web_login_cancel').catch(() => {});
  loginNote('');
  loginIdle();
}

function onWebLogin(p) {
  loginIdle();
  if (p.ok === true) {
    loginNote('');
    enterMain(p.session);
  } else {
    loginNote(errText(p.error), 'bad');
  }
}

function saveKeep() {
  call('save_settings', { settings: { keep_session: $('keep').checked } })
    .then(setCfg, (e) => loginNote(errText(e), 'bad'));
}

async function enterMain(session) {
  const s = isObj(session) ? session : {};
  S.email = str(s.email);
  setText('account-email', maskEmail(S.email));
  const name = str(s.display_name);
  $('account').title = name;
  setText('account-name', name);
  $('account-name').hidden = !name;
  closePanels();
  renderBanners();
  renderStart();
  renderStatus();
  await show('main');
  S.inMain = true;
  startRefresh();
  refreshStatus();
  loadContent();
  runAutoHooks();
}

async function logout() {
  closePopups();
  closePanels();
  S.inMain = false;
  await call('logout').catch(() => {});
  stopBannerTimer();
  S.status = null;
  S.online = null;
  S.note = null;
  loginIdle();
  loginNote('');
  $('keep').checked = cfg.keep_session === true;
  $('email').value = str(cfg.email);
  renderStart();
  renderStatus();
  await show('login');
  focusLogin();
}

// ================================ content =================================

const LINK_IDS = { official: 'link-official', youtube: 'link-youtube', facebook: 'link-facebook', support: 'nav-support' };
const linkUrls = {};

function setLink(id, url) {
  linkUrls[id] = url;
  $(id).hidden = !url;
}

function applyLinks() {
  const L = S.links;
  setLink('link-signup', signupUrl(L, cfg.site_url));
  setLink('link-forgot', S.loginModes.password ? str(L.forgot) : '');
  for (const [k, id] of Object.entries(LINK_IDS)) setLink(id, str(L[k]));
}

function setBrand(b) {
  if (!b || b === 'RAZA DORUZIRE' || b === brand) return;
  brand = b.slice(0, 24);
  brandCustom = true;
  applyTexts();
}

function applyContent(doc) {
  const c = readContent(doc);
  S.links = c.links;
  applyLinks();
  setBrand(c.brand);
  setLoginModes(c.login);
  S.notices = c.notices;
  S.banners = c.banners;
  renderBanners();
  renderNotices();
}

async function loadContent() {
  let doc;
  try { doc = await call('content'); } catch (e) { return; }
  if (!isObj(doc)) return;
  const key = JSON.stringify(doc);
  if (key === contentKey) return;
  contentKey = key;
  applyContent(doc);
}

function renderNotices() {
  $('bell-dot').hidden = S.notices.length === 0;
  if (!S.notices.length) {
    $('notice-list').replaceChildren(make('div', 'notice-empty', t('no_notices')));
    return;
  }
  $('notice-list').replaceChildren(...S.notices.map((n) => {
    const item = make('div', 'notice');
    const title = make('div', 'notice-title', n.title);
    item.append(title);
    if (n.link) {
      title.append(make('span', 'ico ext', '\uE8A7'));
      item.classList.add('link');
      item.addEventListener('click', () => openUrl(n.link));
    }
    if (n.body) item.append(make('div', 'notice-body', n.body));
    return item;
  }));
}

function stopBannerTimer() {
  clearInterval(S.bannerTimer);
  S.bannerTimer = null;
}

function startBannerTimer() {
  stopBannerTimer();
  if (S.banners.length >= 2) S.bannerTimer = setInterval(() => showBanner((S.bannerAt + 1) % S.banners.length), 6000);
}

function renderBanners() {
  stopBannerTimer();
  const banner = $('banner');
  banner.classList.toggle('multi', S.banners.length > 1);
  if (!S.banners.length) {
    S.bannerAt = 0;
    setBannerImage('');
    banner.classList.remove('linked');
    banner.title = '';
    renderCards();
    return;
  }
  showBanner(0);
  startBannerTimer();
}

// Only addresses that readContent let through reach here.
function setBannerImage(url) {
  const img = $('banner-img');
  if (url) img.src = url;
  else img.removeAttribute('src');
  img.hidden = !url;
}

function showBanner(i) {
  S.bannerAt = i;
  const b = S.banners[i];
  setBannerImage(b.image);
  $('banner').title = b.title;
  $('banner').classList.toggle('linked', !!b.link);
  renderCards();
}

function stepBanner(d) {
  const n = S.banners.length;
  if (n < 2) return;
  showBanner((S.bannerAt + d + n) % n);
  startBannerTimer();
}

function pictureCard(src, caption) {
  const card = make('div', 'card pic');
  const img = make('img');
  img.alt = '';
  img.draggable = false;
  if (src) img.src = src;
  card.append(img);
  if (caption) card.append(make('span', 'cap', caption));
  return card;
}

function renderCards() {
  const cards = [];
  const n = S.banners.length;
  if (n) {
    const from = cardWindowStart(n, S.bannerAt);
    for (let i = from; i < Math.min(n, from + 3); i++) {
      const b = S.banners[i];
      const card = pictureCard(b.image, b.title);
      card.title = b.title;
      card.classList.toggle('sel', i === S.bannerAt);
      card.addEventListener('click', () => { showBanner(i); startBannerTimer(); });
      cards.push(card);
    }
    for (const note of S.notices) {
      if (cards.length >= 3) break;
      const card = make('div', 'card text');
      card.append(make('div', 'ct-title', note.title), make('div', 'ct-body', note.body));
      card.title = note.title;
      card.addEventListener('click', () => (note.link ? openUrl(note.link) : openBell()));
      cards.push(card);
    }
  }
  for (let i = cards.length; i < 3; i++) {
    const card = pictureCard(`img/card${i + 1}.jpg`, '');
    card.addEventListener('click', () => { if (S.links.official) openUrl(S.links.official); });
    cards.push(card);
  }
  $('cards').replaceChildren(...cards);
}

function openBell() {
  closePopups();
  $('settings').hidden = true;
  $('bell-menu').hidden = false;
  markNav();
}

// ================================ dialogs =================================

// The message dialog: one for every message, with one pending set of handlers.

function openDiag(o) {
  closePopups();
  closePanels();
  const prev = S.diag;
  S.diag = null;
  if (prev && prev.onCancel) prev.onCancel();
  S.diag = o;
  setText('dmg-title', o.title || '');
  setText('dmg-text', o.text || '');
  setTextKeeping('dmg-req', o.req || '', /\d+-bit/g);
  $('dmg-req').hidden = !o.req;
  $('dmg-details').hidden = !o.details;
  $('dmg-details').open = false;
  setText('dmg-detail-text', o.details || '');
  $('dmg-action').hidden = !o.action;
  setText('dmg-action', o.action || '');
  $('dmg-repair').hidden = !o.repair;
  $('dmg-play').hidden = !o.play;
  setText('dmg-play', o.play || t('play_anyway'));
  // The yellow button is the one to take when in doubt: the play button,
  // unless the message names its extra action as the safe way.
  $('dmg-action').classList.toggle('primary', o.safe === 'action');
  $('dmg-play').classList.toggle('primary', o.safe !== 'action');
  $('damaged').hidden = false;
}

function endDiag(how) {
  const o = S.diag;
  S.diag = null;
  $('damaged').hidden = true;
  if (!o) return;
  if (how === 'play') { if (o.onPlay) o.onPlay(); }
  else if (how === 'action') { if (o.onAction) o.onAction(); }
  else {
    if (o.onCancel) o.onCancel();
    if (how === 'repair') startUpdate(true);
  }
}

function diagDetails(d) {
  const secs = num(d.seconds);
  const code = typeof d.exit_code === 'number' ? String(d.exit_code) : '?';
  return [
    [t('d_stage'), str(d.last_stage) || t('d_none')],
    [t('d_gpu'), str(d.gpu) || '-'],
    [t('d_code'), code],
    [t('d_time'), `${fmtNum(secs, secs < 10 ? 1 : 0)} s`],
    [t('d_handoff'), t(d.handoff === true ? 'yes' : 'no')],
    [t('d_fail'), String(num(d.failures))],
  ].map(([k, v]) => `${k}: ${v}`).join('\n');
}

function showDiag(d) {
  if (!isObj(d)) return false;
  const kind = str(d.kind);
  const repairHint = d.suggest_repair === true;
  if (kind === 'none' && !repairHint) return false;
  const code = typeof d.exit_code === 'number' ? String(d.exit_code) : '?';
  const details = diagDetails(d);
  if (kind === 'vc_runtime' && isObj(d.vc)) {
    storeDel(STORE_VC_ACK);
    openVc(d.vc, { prefix: fill('vc_exit', { code }), extra: details });
    return true;
  }
  const gpu = str(d.adapter);
  let title = t('st_error'), text = '', req = '';
  if (kind === 'gpu_unsupported') {
    title = t('diag_gpu_title'); text = gpu ? fill('diag_gpu_text', { gpu }) : t('diag_gpu_none'); req = t('gpu_req');
  } else if (kind === 'gpu_driver') {
    title = t('diag_driver_title'); text = fill('diag_driver_text', { gpu: gpu ? ` (${gpu})` : '' }); req = t('gpu_req');
  } else if (kind === 'pipe_failed') {
    title = t('diag_pipe_title'); text = t('diag_pipe_text');
  } else if (kind === 'damaged') {
    title = t('dmg_title');
    text = d.handoff === true && d.exit_code === 86 ? t('dmg_text') : fill('diag_damaged_text', { code });
  } else if (kind === 'init_closed') {
    title = t('diag_init_title'); text = t('diag_init_text');
  }
  if (repairHint && kind !== 'damaged') {
    const rep = fill('diag_repeat', { n: num(d.failures) });
    text = text ? `${text}\n\n${rep}` : rep;
  }
  openDiag({ title, text, req, details, repair: repairHint || kind === 'damaged' });
  return true;
}

// The game folder dialog.

const moveMode = () => (S.inst.r ? S.inst.r.mode === 'move' : S.inst.mode === 'change' && !!(S.status && S.status.installed));

function openInstall(mode) {
  closePopups();
  const I = S.inst;
  I.mode = mode;
  I.r = null;
  I.pending = false;
  I.note = null;
  I.moving = false;
  $('inst-form').hidden = false;
  $('inst-x').hidden = false;
  $('inst-moving').hidden = true;
  $('inst-path').value = str(cfg.install_dir);
  $('install').hidden = false;
  renderInstall();
  checkInstall();
}

function closeInstall() {
  const I = S.inst;
  if (I.moving) return;
  I.seq++;
  clearTimeout(I.timer);
  I.timer = null;
  I.checking = false;
  $('install').hidden = true;
}

async function checkInstall() {
  const I = S.inst;
  clearTimeout(I.timer);
  I.timer = null;
  const seq = ++I.seq;
  I.pending = true;
  I.checking = true;
  I.note = null;
  renderInstall();
  let r;
  try {
    r = await call('install_check', { path: $('inst-path').value, purpose: I.mode });
    if (!isObj(r) || !isObj(r.check)) throw new Error('');
  } catch (e) {
    r = {
      mode: I.mode === 'change' && S.status && S.status.installed ? 'move' : 'install',
      check: { input: $('inst-path').value, final_path: '', appended: false, free_bytes: null, needed_bytes: 0,
        existing_version: null, error: errText(e), error_code: 'failed' },
      install_bytes: 0, download_bytes: 0, move_bytes: 0, same_volume: false, current_version: null,
    };
  }
  if (seq !== I.seq) return;
  I.r = r;
  I.pending = false;
  I.checking = false;
  renderInstall();
}

function onInstPathInput() {
  const I = S.inst;
  $('inst-ok').disabled = true;
  $('inst-existing').disabled = true;
  I.pending = true;
  clearTimeout(I.timer);
  I.timer = setTimeout(checkInstall, 500);
}

function instNote(style, icon, text) {
  const note = $('inst-note');
  for (const c of ['ok', 'bad', 'work', 'info']) note.classList.toggle(c, c === style);
  setText(note.querySelector('.ico'), icon);
  setText('inst-note-text', text);
}

function ieText(c) {
  const code = str(c.error_code);
  const key = `ie_${code}`;
  if (code && hasText(key))
    return fill(key, { need: fmtSize(num(c.needed_bytes)), free: fmtSize(num(c.free_bytes)), vol: driveOf(str(c.final_path)) });
  return str(c.error);
}

// The note and which button it enables: first case that applies.
function installVerdict(I, r, c, move) {
  if (I.checking || !r) return { style: 'work', icon: '\uE895', text: t('inst_checking') };
  const version = str(c.existing_version);
  if (move && c.error_code === 'same') return { style: 'info', icon: '\uE946', text: t('move_pick') };
  if (c.error != null)
    return { style: 'bad', icon: '\uE7BA', text: ieText(c), existing: move && c.error_code === 'no_space' && !!version };
  if (move && version) return { style: 'ok', icon: '\uE73E', text: fill('move_found', { v: version }), existing: true };
  if (move) {
    const base = r.same_volume === true ? t('move_same_vol') : fill('move_copy', { size: fmtSize(num(r.move_bytes)) });
    return { style: 'info', icon: '\uE946', text: c.appended === true ? `${base} ${t('inst_appended')}` : base, ok: true };
  }
  if (version)
    return { style: 'ok', icon: '\uE73E', text: fill(num(c.needed_bytes) > 0 ? 'inst_found' : 'inst_found_ok', { v: version }), ok: true };
  if (c.appended === true) return { style: 'info', icon: '\uE946', text: t('inst_appended'), ok: true };
  return { style: 'ok', icon: '\uE73E', text: t('inst_ok'), ok: true };
}

function renderInstall() {
  const I = S.inst;
  const r = I.r;
  const c = r && isObj(r.check) ? r.check : null;
  const move = moveMode();
  if (!I.moving) setText('inst-title', t(I.mode === 'install' ? 'inst_title' : 'chg_title'));
  const lead = $('inst-lead');
  if (I.mode === 'change' && move) {
    const b = document.createElement('b');
    b.textContent = str(cfg.install_dir);
    lead.replaceChildren(`${t('chg_lead_move')} `, b, `. ${t('chg_lead_move2')}`);
  } else {
    lead.textContent = t(I.mode === 'install' ? 'inst_lead' : 'chg_lead');
  }
  setText('inst-ok', t(move ? 'move_files' : I.mode === 'install' ? 'install' : 'save'));
  $('inst-existing').hidden = !move;
  setText('inst-need-label', t(move ? 'move_need' : 'inst_need'));
  const finalPath = c ? str(c.final_path) : '';
  const drive = driveOf(finalPath);
  setText('inst-free-label', drive ? `${t('inst_free')} ${drive}` : t('inst_free_any'));
  setText('inst-final', finalPath || '\u2014');
  $('inst-final').title = finalPath;
  const known = !!c && !I.checking && (c.error == null || c.error_code === 'no_space');
  const needed = c ? num(c.needed_bytes) : 0;
  const free = c && typeof c.free_bytes === 'number' ? c.free_bytes : null;
  setText('inst-need', known ? (needed === 0 ? '0' : fmtSize(needed)) : '\u2014');
  setText('inst-free', known && free !== null ? fmtSize(free) : '\u2014');
  setText('inst-need-sub', known && !move && num(r.install_bytes) !== 0
    ? `${t('inst_game')} ${fmtSize(num(r.install_bytes))} \u00b7 ${t('inst_download')} ${fmtSize(num(r.download_bytes))}` : '');
  const short = known && free !== null && free < needed;
  $('inst-need').closest('.space').classList.toggle('short', short);
  $('inst-meter').classList.toggle('short', short);
  $('inst-meter').querySelector('.bar').style.width = known && free ? `${Math.min(100, (needed / free) * 100)}%` : '0%';
  const v = I.note || installVerdict(I, r, c, move);
  instNote(v.style, v.icon, v.text);
  $('inst-ok').disabled = !v.ok || I.pending;
  $('inst-existing').disabled = !v.existing || I.pending;
}

async function browseInstall() {
  const start = $('inst-path').value || str(cfg.install_dir);
  let path;
  try { path = await call('pick_folder', { start }); } catch (e) { toast(errText(e), true); return; }
  if (path == null) return;
  $('inst-path').value = String(path);
  checkInstall();
}

function showSetInstall() {
  setTip('set-install', str(cfg.install_dir));
}

async function confirmInstall(existing) {
  const I = S.inst;
  if (!I.r || I.pending) return;
  $('inst-ok').disabled = true;
  $('inst-existing').disabled = true;
  let cfg;
  try {
    cfg = await call('install_confirm', { path: $('inst-path').value, existing });
  } catch (e) {
    I.note = { style: 'bad', icon: '\uE7BA', text: errText(e) };
    instNote('bad', '\uE7BA', errText(e));
    return;
  }
  setCfg(cfg);
  const mode = I.mode;
  closeInstall();
  showSetInstall();
  if (mode === 'install') {
    S.playAfterUpdate = true;
    startUpdate(false);
    setStatus(t('update_then_play'), 'work', t('st_update_first'));
  } else {
    toast(`${t('folder_saved')} ${str(cfg.install_dir)}`);
    refreshStatus();
  }
}

async function startMove() {
  const I = S.inst;
  if (S.busy || S.running) { toast(t('change_busy'), true); return; }
  const c = I.r && I.r.check;
  if (!isObj(c) || c.error != null || I.pending) return;
  S.busy = true;
  I.moving = true;
  I.from = str(cfg.install_dir);
  renderStart();
  setText('inst-title', t('moving_title'));
  const b = document.createElement('b');
  b.textContent = str(c.final_path);
  $('move-lead').replaceChildren(`${t('moving_lead')} `, b);
  setText('move-percent', '0%');
  $('move-fill').style.width = '100%';
  setText('move-ratio', t('mv_movendo'));
  setTip('move-file', '');
  $('move-cancel').disabled = false;
  $('inst-moving').hidden = false;
  $('inst-form').hidden = true;
  $('inst-x').hidden = true;
  try {
    await call('move_install', { path: $('inst-path').value });
  } catch (e) {
    onMoveDone({ ok: false, error: errText(e) });
  }
}

function onMoveProgress(ev) {
  const pct = movePercent(ev);
  setText('move-percent', `${Math.floor(pct)}%`);
  $('move-fill').style.width = `${100 - pct}%`;
  const phase = str(ev.phase);
  const key = `mv_${phase}`;
  const name = hasText(key) ? t(key) : phase;
  const total = num(ev.total);
  setText('move-ratio', phase === 'copiando' && total > 0
    ? `${name}: ${fmtSize(num(ev.done))} / ${fmtSize(total)} \u00b7 ${num(ev.files_done)}/${num(ev.files_total)}` : name);
  setTip('move-file', str(ev.file));
  // A rename or the clean-up can no longer be cancelled.
  if (phase !== 'copiando') $('move-cancel').disabled = true;
}

function onMoveDone(p) {
  const I = S.inst;
  S.busy = false;
  I.moving = false;
  if (p.ok === true) {
    setCfg(p.config);
    closeInstall();
    showSetInstall();
    const dir = str(cfg.install_dir);
    toast(`${t('move_done')} ${dir}`);
    if (isObj(p.report) && p.report.source_left === true) {
      const from = I.from;
      setTimeout(() => toast(`${t('move_left')} ${from}`, true), 3600);
    }
  } else {
    $('inst-form').hidden = false;
    $('inst-x').hidden = false;
    $('inst-moving').hidden = true;
    const err = errText(p.error);
    I.note = err === 'cancelado' ? { style: 'info', icon: '\uE946', text: t('move_cancelled') }
      : { style: 'bad', icon: '\uE7BA', text: err };
    renderInstall();
  }
  renderStart();
  refreshStatus();
}

// The settings dialog.

function selectTab(name) {
  for (const el of document.querySelectorAll('[data-tab]')) el.classList.toggle('sel', el.dataset.tab === name);
  for (const el of document.querySelectorAll('[data-pane]')) el.hidden = el.dataset.pane !== name;
}

function openSettings() {
  closePopups();
  $('bell-menu').hidden = true;
  const c = cfg;
  showSetInstall();
  $('set-limit').value = String(typeof c.download_limit_kbps === 'number' ? c.download_limit_kbps : 0);
  $('set-parallel').value = String(num(c.download_parallel) || 3);
  $('set-keep').checked = c.keep_session === true;
  $('set-dx11').checked = c.dx11_mode === true;
  const scale = typeof c.ui_scale === 'number' ? String(c.ui_scale) : '1';
  const select = $('set-scale');
  if (![...select.options].some((o) => o.value === scale)) {
    const opt = document.createElement('option');
    opt.value = scale;
    opt.textContent = `${Math.round(Number(scale) * 100)}%`;
    select.append(opt);
  }
  select.value = scale;
  setText('set-email', S.email);
  setTip('set-info', `${t('launcher_version')} ${str(c.launcher_version)} \u00b7 ${t('server')}: ${str(c.backend_url)}`);
  selectTab('general');
  $('settings').hidden = false;
  markNav();
}

async function saveSettings() {
  const limit = Number($('set-limit').value);
  const parallel = Number($('set-parallel').value);
  const scale = Number($('set-scale').value);
  const settings = {
    download_limit_kbps: $('set-limit').value === '' || Number.isNaN(limit) ? 0 : limit,
    download_parallel: $('set-parallel').value === '' || !parallel ? 3 : parallel,
    keep_session: $('set-keep').checked,
    ui_scale: Number.isNaN(scale) ? 1 : scale,
    dx11_mode: $('set-dx11').checked,
  };
  let cfg;
  try { cfg = await call('save_settings', { settings }); } catch (e) { toast(errText(e), true); return; }
  setCfg(cfg);
  closePanels();
  toast(t('saved'));
  await show('main');
  refreshStatus();
}

function changeFolder() {
  if (S.busy || S.updating || S.running) toast(t('change_busy'), true);
  else openInstall('change');
}

// ================================= wiring =================================

function toggle(id) {
  const open = $(id).hidden;
  closePopups();
  $(id).hidden = !open;
  return open;
}

// The account menu hangs under the account button, right edges aligned,
// never past the view's left edge. Rectangles are in zoomed pixels.
function placeAccountMenu() {
  const view = $('main').getBoundingClientRect();
  const zoom = view.width / VIEW_SIZE.main[0] || 1;
  const acc = $('account').getBoundingClientRect();
  const menu = $('account-menu');
  const width = menu.getBoundingClientRect().width / zoom;
  menu.style.right = 'auto';
  menu.style.left = `${Math.max(0, (acc.right - view.left) / zoom - width)}px`;
  menu.style.top = `${(acc.bottom - view.top) / zoom}px`;
}

function runAutoHooks() {
  const later = (fn) => setTimeout(fn, 800);
  switch (cfg.auto) {
    case 'update': startUpdate(false); break;
    case 'play': play(); break;
    case 'settings': openSettings(); break;
    case 'bell': later(openBell); break;
    case 'menu': later(() => toggle('start-menu')); break;
    case 'install': later(play); break;
    case 'vc': later(vcGate); break;
    default: break;
  }
}

// Escape does what the cancel button of the topmost open thing would do: a
// popup closes, then the message dialog, the folder dialog (not while a move
// runs: that face has no way out but its cancel, which stops the move), the
// settings dialog and the notices panel.
function onEscape() {
  hideTip();
  if (['account-menu', 'start-menu', 'lang-list'].some((id) => !$(id).hidden)) { closePopups(); return true; }
  if (!$('damaged').hidden) { endDiag('cancel'); return true; }
  if (!$('install').hidden) {
    if ($('inst-moving').hidden) closeInstall();
    return true;
  }
  if (!$('settings').hidden || !$('bell-menu').hidden) { closePanels(); return true; }
  return false;
}

// Hover lighting of the sidebar follows the pointer by script: the engine can
// miss the pointer leaving when it leaves the window or a window move starts.
function wireHover() {
  const clear = () => { for (const e of document.querySelectorAll('.nav.hot')) e.classList.remove('hot'); };
  for (const e of document.querySelectorAll('.nav')) {
    e.addEventListener('pointerenter', () => e.classList.add('hot'));
    e.addEventListener('pointerleave', () => e.classList.remove('hot'));
  }
  document.addEventListener('mouseout', (e) => { if (!e.relatedTarget) clear(); });
  window.addEventListener('blur', clear);
  document.addEventListener('pointerdown', (e) => { if (e.target.closest('[data-drag]')) clear(); });
}

// The page draws its own tooltips, in its own style, from the `title` of the
// element under the pointer (texts from data-title-k land there too). While
// the pointer is on an element its title is held aside, so the engine does not
// draw its own box as well, and put back when the pointer leaves.
const TIP_DELAY_MS = 500;
const POPUP_OF = { account: 'account-menu', lang: 'lang-list', 'start-menu-btn': 'start-menu' };
const tip = { on: null, box: null, timer: 0, watch: null };

function holdTitle(el) {
  if (!el.hasAttribute('title')) return;
  el.dataset.tipHeld = el.getAttribute('title');
  el.removeAttribute('title');
}

function hideTip() {
  clearTimeout(tip.timer);
  if (tip.box) tip.box.hidden = true;
}

function leaveTip() {
  hideTip();
  const el = tip.on;
  tip.on = null;
  if (tip.watch) tip.watch.disconnect();
  if (!el || el.dataset.tipHeld === undefined) return;
  if (!el.hasAttribute('title')) el.setAttribute('title', el.dataset.tipHeld);
  delete el.dataset.tipHeld;
}

function showTip() {
  const el = tip.on;
  const text = el ? str(el.dataset.tipHeld) : '';
  const popup = el && POPUP_OF[el.id];
  const view = el && el.closest('.view');
  if (!text || !view || (popup && !$(popup).hidden)) return;
  if (!tip.box) tip.box = make('div', 'tip');
  view.append(tip.box);
  tip.box.textContent = text;
  tip.box.hidden = false;
  // Rectangles are in zoomed pixels; the tip sits inside the zoomed view.
  const v = view.getBoundingClientRect();
  const zoom = v.width / view.offsetWidth || 1;
  const r = el.getBoundingClientRect();
  const w = tip.box.offsetWidth, h = tip.box.offsetHeight;
  const left = Math.min(Math.max(4, (r.left + r.width / 2 - v.left) / zoom - w / 2), view.offsetWidth - w - 4);
  let top = (r.bottom - v.top) / zoom + 6;
  if (top + h > view.offsetHeight - 4) top = (r.top - v.top) / zoom - h - 6;
  tip.box.style.left = `${left}px`;
  tip.box.style.top = `${Math.max(4, top)}px`;
}

function enterTip(el) {
  if (el === tip.on) return;
  leaveTip();
  if (!el) return;
  tip.on = el;
  holdTitle(el);
  // A title set while the pointer is there (a new language, a new status) is held too.
  tip.watch = tip.watch || new MutationObserver(() => {
    if (!tip.on || !tip.on.hasAttribute('title')) return;
    holdTitle(tip.on);
    if (tip.box && !tip.box.hidden) tip.box.textContent = tip.on.dataset.tipHeld;
  });
  tip.watch.observe(el, { attributes: true, attributeFilter: ['title'] });
  tip.timer = setTimeout(showTip, TIP_DELAY_MS);
}

function wireTips() {
  document.addEventListener('mouseover', (e) => enterTip(e.target.closest('[title], [data-tip-held]')));
  document.addEventListener('mouseout', (e) => { if (!e.relatedTarget) leaveTip(); });
  for (const ev of ['pointerdown', 'wheel']) document.addEventListener(ev, hideTip, true);
  window.addEventListener('blur', leaveTip);
}

function wire() {
  const click = (id, fn) => $(id).addEventListener('click', fn);
  wireHover();
  wireTips();
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !e.defaultPrevented && onEscape()) e.preventDefault();
  });
  // sign-in view
  $('login-form').addEventListener('submit', (e) => {
    e.preventDefault();
    if (!$('web-wait').hidden) webCode();
    else if (S.loginModes.password) pwLogin();
    else webLogin();
  });
  click('login-btn', webLogin);
  click('web-code-ok', webCode);
  click('web-reopen', () => { if (S.webUrl) openUrl(S.webUrl); });
  click('web-cancel', webCancel);
  $('keep').addEventListener('change', saveKeep);
  for (const id of ['link-signup', 'link-forgot', 'link-official', 'link-youtube', 'link-facebook', 'nav-support'])
    click(id, () => { if (linkUrls[id]) openUrl(linkUrls[id]); });
  for (const id of ['l-min', 'm-min']) click(id, () => send('win_minimize'));
  for (const id of ['l-close', 'm-close']) click(id, () => send('win_close'));
  // main view
  click('start', play);
  click('start-menu-btn', () => toggle('start-menu'));
  click('menu-check', checkNow);
  click('update', () => startUpdate(false));
  click('menu-repair', () => startUpdate(true));
  click('repair', () => { closePanels(); startUpdate(true); });
  click('menu-folder', () => { closePopups(); call('open_game_dir').catch((e) => toast(errText(e), true)); });
  for (const id of ['menu-settings', 'gear', 'gear-top']) click(id, openSettings);
  click('cancel', () => send('cancel_update'));
  click('nav-home', () => {
    closePopups();
    closePanels();
    if (!S.busy && !S.updating && !S.running) { refreshStatus(); loadContent(); }
  });
  click('bell', () => { if ($('bell-menu').hidden) openBell(); else closePanels(); });
  click('bell-close', closePanels);
  click('bell-menu', (e) => { if (e.target === $('bell-menu')) closePanels(); });
  click('account', () => { if (toggle('account-menu')) placeAccountMenu(); });
  click('logout', logout);
  click('lang', () => toggle('lang-list'));
  for (const el of document.querySelectorAll('[data-lang]'))
    el.addEventListener('click', (e) => { e.stopPropagation(); setLang(el.dataset.lang); });
  click('banner', () => { const b = S.banners[S.bannerAt]; if (b && b.link) openUrl(b.link); });
  click('banner-prev', (e) => { e.stopPropagation(); stepBanner(-1); });
  click('banner-next', (e) => { e.stopPropagation(); stepBanner(1); });
  // message dialog
  click('dmg-x', () => endDiag('cancel'));
  click('dmg-cancel', () => endDiag('cancel'));
  click('dmg-play', () => endDiag('play'));
  click('dmg-action', () => endDiag('action'));
  click('dmg-repair', () => endDiag('repair'));
  // folder dialog
  click('inst-x', closeInstall);
  click('inst-cancel', closeInstall);
  click('inst-browse', browseInstall);
  click('inst-ok', () => (moveMode() ? startMove() : confirmInstall(false)));
  click('inst-existing', () => confirmInstall(true));
  click('move-cancel', () => { $('move-cancel').disabled = true; send('cancel_update'); });
  $('inst-path').addEventListener('input', onInstPathInput);
  $('inst-path').addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); checkInstall(); } });
  // settings
  for (const el of document.querySelectorAll('[data-tab]')) el.addEventListener('click', () => selectTab(el.dataset.tab));
  click('set-x', closePanels);
  click('set-cancel', closePanels);
  click('set-save', saveSettings);
  click('set-change', changeFolder);
  // the page itself
  document.addEventListener('click', (e) => {
    if (!e.target.closest('#account, #account-menu, #lang, #start-menu-btn, #start-menu')) closePopups();
  });
  for (const ev of ['dragover', 'drop']) document.addEventListener(ev, (e) => e.preventDefault());
  window.addEventListener('focus', periodic);
  document.addEventListener('visibilitychange', periodic);
}

// =============================== start-up =================================

async function boot() {
  try {
    const r = await call('boot');
    setCfg(r.config);
    pickStartLang(cfg);
    $('keep').checked = cfg.keep_session === true;
    $('email').value = str(cfg.email);
    setText('login-server', str(cfg.site_url) || str(cfg.backend_url));
    $('serverbox').title = str(cfg.backend_url);
    applyTexts();
    listenEvents();
    try {
      const doc = await call('content');
      if (isObj(doc)) applyContent(doc);
    } catch (e) {
      loginNote(errText(e), 'bad');
    }
    applyLinks();
    if (isObj(r.session)) {
      await enterMain(r.session);
    } else {
      loginIdle();
      await show('login');
      focusLogin();
      if (cfg.auto === 'vc') {
        await show('main');
        renderStatus();
        setTimeout(vcGate, 800);
      }
    }
    startRefresh();
    setTimeout(periodic, 2000);
  } catch (e) {
    bootFailed(e);
  }
}

function bootFailed(e) {
  const line = document.createElement('div');
  line.className = 'boot-error';
  line.textContent = bootPrefix() + errText(e);
  document.body.replaceChildren(line);
  // The window starts hidden: without a view it would never appear to show the error.
  send('set_view', { view: 'login' });
}

wire();
boot();

