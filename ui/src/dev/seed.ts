// Development only: fills the stores with a sample workspace so the layout can be looked at without the core.
import { layout } from '../lib/layout/layout.svelte';
import { tabs } from '../lib/tabs/tabs.svelte';
import { workspace } from '../lib/workspace/workspace.svelte';

export function seed(): void {
  workspace.dir = '/home/dev/projects/petstore-api';
  workspace.collections = [
    { path: '/home/dev/projects/petstore-api/pets.yaml', name: 'Pets' },
    { path: '/home/dev/projects/petstore-api/requests.yaml', name: 'requests' },
    { path: '/home/dev/projects/petstore-api/store.yaml', name: 'Store and orders' },
  ];
  workspace.collection = {
    formatVersion: 1,
    name: 'Pets',
    requests: [
      { name: 'List pets', method: 'GET', url: '{{baseUrl}}/pets' },
      {
        name: 'Create pet',
        method: 'POST',
        url: '{{baseUrl}}/pets',
        body: { contentType: 'application/json', content: '{}' },
      },
      { name: 'Rename pet', method: 'PATCH', url: '{{baseUrl}}/pets/{{petId}}' },
      { name: 'Delete pet', method: 'DELETE', url: '{{baseUrl}}/pets/{{petId}}' },
      { name: 'Health', method: 'HEAD', url: '{{baseUrl}}/health' },
    ],
    environments: [
      { name: 'local', variables: { baseUrl: 'http://localhost:8080' } },
      { name: 'staging', variables: { baseUrl: 'https://staging.example.com' } },
    ],
  };
  workspace.collectionPath = '/home/dev/projects/petstore-api/pets.yaml';
  workspace.environmentName = 'local';
  layout.independentOpen = true;
  const reqs = workspace.collection.requests!;
  tabs.openCollectionRequest(workspace.collectionPath, reqs, 0, { ...reqs[0] });
  tabs.openCollectionRequest(workspace.collectionPath, reqs, 2, { ...reqs[2] });
  tabs.newRequest();
  tabs.openProvider('petstore', 'Swagger Petstore – a rather long provider title');
  tabs.activate(tabs.tabs[1].id);
}
