// Window-level view state that is not persisted.
class Layout {
  sidebarVisible = $state(true);
  independentOpen = $state(false);

  toggleSidebar(): void {
    this.sidebarVisible = !this.sidebarVisible;
  }
}

export const layout = new Layout();
